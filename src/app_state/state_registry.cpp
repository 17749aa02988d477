// Fatal path of the state registry: see state_registry.h.
#include "app_state/state_registry.h"

#include <cxxabi.h>

#include <cstdlib>

#include "common/log.h"

namespace tavrenlok {

void StateRegistry::missing(const char* type_name) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type_name, nullptr, nullptr, &status);
  log::line("state not registered: ", status == 0 && demangled ? demangled : type_name);
  std::free(demangled);
  std::abort();
}

}  // namespace tavrenlok
