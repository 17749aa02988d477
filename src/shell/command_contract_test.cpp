// The command contract against the handlers that read it and the copy the
// interface's wrappers are checked against (web/src/command-contract.json).
#include "shell/command_contract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/memory/memory_platform.h"
#include "shell/call.h"

namespace tavrenlok::shell {
namespace {

std::string contract_copy_path() {
  const char* root = std::getenv("TAVRENLOK_TEST_SOURCE_DIR");
  return std::string(root ? root : ".") + "/web/src/command-contract.json";
}

// The interface's copy is the host's contract to the letter. After changing
// the contract, write the copy anew with TAVRENLOK_WRITE_CONTRACT=1 and run
// the interface's tests.
TEST(CommandContract, InterfaceCopyIsTheHostsContract) {
  const std::string path = contract_copy_path();
  if (std::getenv("TAVRENLOK_WRITE_CONTRACT")) std::ofstream(path) << contract_json();
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::stringstream copy;
  copy << in.rdbuf();
  EXPECT_EQ(copy.str(), contract_json())
      << path << " differs from the host's command contract; run this test with TAVRENLOK_WRITE_CONTRACT=1";
}

TEST(CommandContract, ArgumentsAreDeclaredOncePerCommand) {
  for (const CommandSpec& c : kCommandContract) {
    std::string_view args = c.args;
    std::vector<std::string_view> names;
    while (!args.empty()) {
      const size_t end = std::min(args.find(' '), args.size());
      std::string_view item = args.substr(0, end);
      ASSERT_NE(item.find(':'), std::string_view::npos) << c.name;
      names.push_back(item.substr(0, item.find(':')));
      args.remove_prefix(std::min(end + 1, args.size()));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << c.name;
  }
}

TEST(CommandContract, ACallReadsOnlyDeclaredArguments) {
  platform::memory::MemoryPlatform memory;
  auto call_of = [&](std::string command, std::string args) {
    auto inv = make_json_invocation(std::move(command), args, "main", [](const Reply&) {});
    EXPECT_TRUE(inv);
    return Call(std::move(*inv), memory.view());
  };
  Call open = call_of("open_composer", R"({"kind":"note","route":"/x"})");
  EXPECT_EQ(*open.text("kind"), "note");
  EXPECT_EQ(open.text("route").error().text(), Call::undeclared_key_text("open_composer", "route"));
  EXPECT_EQ(open.opt_text("route").error().text(), Call::undeclared_key_text("open_composer", "route"));
  // Names outside the contract (the shell's own operations) are not held to it.
  Call other = call_of("window_hide", R"({"label":"main"})");
  EXPECT_EQ(*other.text("label"), "main");
}

}  // namespace
}  // namespace tavrenlok::shell
