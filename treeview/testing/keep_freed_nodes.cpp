// Linked into the test programs that drive a tree (never into the shipped program): from start-up on,
// freed node blocks are kept, filled and checked, so that a use of a freed node stops the program
// with "treeview: a freed node was passed to ..." on its standard error instead of reading whatever
// node took the block over; and a handler raised outside a release scope stops it with
// "treeview: ... raised a handler outside a release scope".
#include "treeview/virtual_tree.h"

#ifdef _WIN32
#include <stdlib.h>
#endif

namespace treeview::testing {
namespace {

bool KeepFreedNodes()
{
    NodePool::KeepFreedBlocks(true);
    g_check_handler_scopes = true;
#ifdef _WIN32
    // The stop ends a windowed program at once, with its message on the standard error, rather than
    // waiting behind the runtime's message box.
    _set_error_mode(_OUT_TO_STDERR);
#endif
    return true;
}

[[maybe_unused]] const bool g_freed_nodes_kept = KeepFreedNodes();

} // namespace
} // namespace treeview::testing
