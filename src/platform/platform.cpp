// Interfaces only; this unit anchors the library target.
#include "platform/platform.h"
