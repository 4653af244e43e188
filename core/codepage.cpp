// The parts of the code page conversion that are the same on every platform.
#include "core/codepage.h"

namespace core {

bool FitsCodePage(StringView text, unsigned codePage)
{
    // Best-fit mappings and the "?" of a missing character both change the text on the way back.
    return FromAnsi(ToAnsi(text, codePage), codePage) == text;
}

} // namespace core
