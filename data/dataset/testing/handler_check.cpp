// Linked into the test programs of the data layer and of its users (never into the shipped program):
// from start-up on, an application's handler called with no handler door open, or not through the
// innermost door, stops the program with "data: <name> was called with no handler door open" or
// "... around the handler door" on its standard error, so that a road whose handler could outlive what it
// works through shows in any test that takes it, whether the road has a door or not.
#include "data/dataset/handlerdoor.h"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace data::testing {
namespace {

void StopAroundTheDoor(const char* Name)
{
    // Only the handler that the innermost door's own Pass calls: never one run by a road that a
    // handler started and that opened no door, merely because an outer door is calling.
    HandlerDoor* door = HandlerDoor::Innermost();
    if (door && door->Calling() && door->AdmitCall())
        return;
    std::fprintf(stderr, door ? "data: %s was called around the handler door\n" : "data: %s was called with no handler door open\n",
                 Name);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_print_stack_trace();  // the road that opened no door
#endif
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
