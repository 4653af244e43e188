// Linked into the test programs of the data layer and of its users (never into the shipped program):
// from start-up on, an application's handler called while a road of cached changes runs and not
// through the road's handler door stops the program with "data: <name> was called around the
// handler door" on its standard error, so that a road whose handler could outlive what it works
// through shows in any test that takes it.
#include "data/dataset/handlerdoor.h"

#include <cstdio>
#include <cstdlib>

namespace data::testing {
namespace {

void StopAroundTheDoor(const char* Name)
{
    const HandlerDoor* door = HandlerDoor::Innermost();
    if (!door || door->Calling())
        return;
    std::fprintf(stderr, "data: %s was called around the handler door\n", Name);
    std::fflush(stderr);
    std::abort();
}

bool CheckHandlerCalls()
{
    HandlerCallCheck = &StopAroundTheDoor;
#ifdef _WIN32
    // The stop ends a windowed program at once, with its message on the standard error.
    _set_error_mode(_OUT_TO_STDERR);
#endif
    return true;
}

[[maybe_unused]] const bool g_handler_calls_checked = CheckHandlerCalls();

} // namespace
} // namespace data::testing
