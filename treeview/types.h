// Shared types of the virtual tree: the node record, node and tree state bits, enumerations and the
// tree's exception.
#pragma once
#include "core/exception.h"
#include "core/string.h"
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

namespace treeview {

class TBaseVirtualTree;
class TVTHeader;

// For tests, process-wide: every application handler must run inside a release scope of its tree
// (TBaseVirtualTree::ReleaseScope), so that the nodes it deletes stay readable for the tree code
// that raised it. The test programs switch the check on with the freed-node marker; raised outside
// a scope, a handler then stops the process with its dispatcher's name. Off in the shipped program.
inline std::atomic<bool> g_check_handler_scopes{false};
// Stops when tree (the tree of a tree's or a header's event) has no release scope open.
void CheckHandlerScope(const TBaseVirtualTree* tree, const char* dispatcher);
void CheckHandlerScope(const TVTHeader* header, const char* dispatcher);

// An event of the tree: a std::function whose call checks, in test builds, that its tree holds a
// release scope (the first argument names the tree or its header).
template <class Signature> class TreeEvent;
template <class R, class... Args> class TreeEvent<R(Args...)> : public std::function<R(Args...)> {
public:
    using std::function<R(Args...)>::function;
    using std::function<R(Args...)>::operator=;
    R operator()(Args... args, const char* dispatcher = __builtin_FUNCTION()) const
    {
        if (g_check_handler_scopes.load(std::memory_order_relaxed)) [[unlikely]]
            CheckScope(dispatcher, args...);
        return std::function<R(Args...)>::operator()(std::forward<Args>(args)...);
    }

private:
    template <class Source, class... Rest> static void CheckScope(const char* dispatcher, const Source& source, const Rest&...)
    {
        if constexpr (std::is_convertible_v<Source, const TBaseVirtualTree*> || std::is_convertible_v<Source, const TVTHeader*>)
            CheckHandlerScope(source, dispatcher);
    }
};

// Node state bits; the bit numbers are part of the node stream format.
enum TVirtualNodeState : uint16_t {
    vsInitialized = 1u << 0,
    vsChecking = 1u << 1,
    vsCutOrCopy = 1u << 2,
    vsDisabled = 1u << 3,
    vsDeleting = 1u << 4,
    vsExpanded = 1u << 5,
    vsHasChildren = 1u << 6,
    vsVisible = 1u << 7,
    vsSelected = 1u << 8,
    vsInitialUserData = 1u << 9,
    vsAllChildrenHidden = 1u << 10,
    vsClearing = 1u << 11,
    vsMultiline = 1u << 12,
    vsHeightMeasured = 1u << 13,
    vsToggling = 1u << 14,
    vsHidden = 1u << 15,
};
using TVirtualNodeStates = uint16_t;

enum TVirtualNodeInitState : uint8_t {
    ivsDisabled = 1u << 0,
    ivsExpanded = 1u << 1,
    ivsHasChildren = 1u << 2,
    ivsMultiline = 1u << 3,
    ivsSelected = 1u << 4,
};
using TVirtualNodeInitStates = uint8_t;

enum TCheckType : uint8_t { ctNone, ctTriStateCheckBox, ctCheckBox, ctRadioButton, ctButton };
enum TCheckState : uint8_t {
    csUncheckedNormal, csUncheckedPressed, csCheckedNormal, csCheckedPressed, csMixedNormal, csMixedPressed
};

enum TChangeReason : uint8_t {
    crIgnore, crAccumulated, crChildAdded, crChildDeleted, crNodeAdded, crNodeCopied, crNodeMoved
};
enum TVTNodeAttachMode : uint8_t { amNoWhere, amInsertBefore, amInsertAfter, amAddChildFirst, amAddChildLast };
enum TVTUpdateState : uint8_t { usBegin, usBeginSynch, usSynch, usUpdate, usEnd, usEndSynch };
enum TSortDirection : uint8_t { sdAscending, sdDescending };

using TColumnIndex = int32_t;
constexpr TColumnIndex NoColumn = -1;
constexpr TColumnIndex InvalidColumn = -2;

// The node record. Its user data area follows the record and the descendant's internal data (see
// TBaseVirtualTree::GetNodeData); a node is one zero-filled block of the tree's node pool.
struct TVirtualNode {
    uint32_t Index;
    uint32_t ChildCount;
    uint16_t NodeHeight;
    TVirtualNodeStates States;
    uint8_t Align;
    TCheckState CheckState;
    TCheckType CheckType;
    uint8_t Dummy;              // NodeDeletedMark, NodeDeletionRunningMark, and the tree's data mark where the block has no room
    uint32_t TotalCount;
    uint32_t TotalHeight;
    TVirtualNode* Parent;       // null for the root (the root's block records its tree)
    TVirtualNode* PrevSibling;  // the root refers to itself in both sibling links
    TVirtualNode* NextSibling;
    TVirtualNode* FirstChild;
    TVirtualNode* LastChild;
};
static_assert(sizeof(TVirtualNode) == 64, "the record is 24 bytes of fields and five full-width links");
using PVirtualNode = TVirtualNode*;
using TNodeArray = std::vector<PVirtualNode>;

// Node states are written on the GUI thread and read by the validation thread, so every access
// that may overlap a running validation goes through an atomic view of the field.
inline TVirtualNodeStates LoadStates(const TVirtualNode* node)
{
    return std::atomic_ref<TVirtualNodeStates>(const_cast<TVirtualNode*>(node)->States).load(std::memory_order_relaxed);
}
inline bool HasState(const TVirtualNode* node, TVirtualNodeStates states) { return (LoadStates(node) & states) != 0; }
// A look first spares the locked write when it would change nothing.
inline void IncludeStates(TVirtualNode* node, TVirtualNodeStates states)
{
    std::atomic_ref<TVirtualNodeStates> field(node->States);
    if ((field.load(std::memory_order_relaxed) & states) != states)
        field.fetch_or(states, std::memory_order_relaxed);
}
inline void ExcludeStates(TVirtualNode* node, TVirtualNodeStates states)
{
    std::atomic_ref<TVirtualNodeStates> field(node->States);
    if (field.load(std::memory_order_relaxed) & states)
        field.fetch_and(TVirtualNodeStates(~states), std::memory_order_relaxed);
}

// A node deleted while tree code that may hold it is running keeps its block until that code is
// done (TBaseVirtualTree::ReleaseScope); the mark, in the record's filler byte, makes every
// operation handed the node do nothing.
constexpr uint8_t NodeDeletedMark = 0x80;
inline bool IsDeletedNode(const TVirtualNode* node)
{
    return node && (std::atomic_ref<uint8_t>(const_cast<TVirtualNode*>(node)->Dummy).load(std::memory_order_relaxed) &
                    NodeDeletedMark) != 0;
}
inline void MarkNodeDeleted(TVirtualNode* node)
{
    std::atomic_ref<uint8_t>(node->Dummy).fetch_or(NodeDeletedMark, std::memory_order_relaxed);
}
// A node whose own deletion runs is still linked while its children go and the focus leaves it,
// and stays reachable from its parent link once unlinked: the handlers called on the way find it
// (and its subtree) taken apart, so that nothing is added, moved or toggled under it.
constexpr uint8_t NodeDeletionRunningMark = 0x40;
inline void MarkNodeDeletionRunning(TVirtualNode* node, bool running)
{
    std::atomic_ref<uint8_t> field(node->Dummy);
    running ? field.fetch_or(NodeDeletionRunningMark, std::memory_order_relaxed)
            : field.fetch_and(uint8_t(~NodeDeletionRunningMark), std::memory_order_relaxed);
}
inline bool IsDeletedOrGoing(const TVirtualNode* node)
{
    return (std::atomic_ref<uint8_t>(const_cast<TVirtualNode*>(node)->Dummy).load(std::memory_order_relaxed) &
            (NodeDeletedMark | NodeDeletionRunningMark)) != 0;
}

// Tree states (55, bit 0 first).
enum TVirtualTreeState : uint64_t {
    tsCancelHintAnimation = 1ull << 0, tsChangePending = 1ull << 1, tsCheckPropagation = 1ull << 2,
    tsCollapsing = 1ull << 3, tsToggleFocusedSelection = 1ull << 4, tsClearPending = 1ull << 5,
    tsClipboardFlushing = 1ull << 6, tsCopyPending = 1ull << 7, tsCutPending = 1ull << 8,
    tsDrawSelPending = 1ull << 9, tsDrawSelecting = 1ull << 10, tsEditing = 1ull << 11,
    tsEditPending = 1ull << 12, tsExpanding = 1ull << 13, tsNodeHeightTracking = 1ull << 14,
    tsNodeHeightTrackPending = 1ull << 15, tsHint = 1ull << 16, tsInAnimation = 1ull << 17,
    tsIncrementalSearching = 1ull << 18, tsIncrementalSearchPending = 1ull << 19, tsIterating = 1ull << 20,
    tsKeyCheckPending = 1ull << 21, tsLeftButtonDown = 1ull << 22, tsLeftDblClick = 1ull << 23,
    tsMouseCheckPending = 1ull << 24, tsMiddleButtonDown = 1ull << 25, tsMiddleDblClick = 1ull << 26,
    tsNeedScale = 1ull << 27, tsNeedRootCountUpdate = 1ull << 28, tsOLEDragging = 1ull << 29,
    tsOLEDragPending = 1ull << 30, tsPainting = 1ull << 31, tsRightButtonDown = 1ull << 32,
    tsRightDblClick = 1ull << 33, tsPopupMenuShown = 1ull << 34, tsScrolling = 1ull << 35,
    tsScrollPending = 1ull << 36, tsSizing = 1ull << 37, tsStopValidation = 1ull << 38,
    tsStructureChangePending = 1ull << 39, tsSynchMode = 1ull << 40, tsThumbTracking = 1ull << 41,
    tsToggling = 1ull << 42, tsUpdateHiddenChildrenNeeded = 1ull << 43, tsUpdating = 1ull << 44,
    tsUseCache = 1ull << 45, tsUserDragObject = 1ull << 46, tsUseThemes = 1ull << 47,
    tsValidating = 1ull << 48, tsValidationNeeded = 1ull << 49, tsVCLDragging = 1ull << 50,
    tsVCLDragPending = 1ull << 51, tsWheelPanning = 1ull << 52, tsWheelScrolling = 1ull << 53,
    tsWindowCreating = 1ull << 54,
};
using TVirtualTreeStates = uint64_t;

// Bits of the change-state message (WM_APP + 32) that the validation thread sends to a tree.
enum TChangeStateBit : uint32_t { csbStopValidation = 1, csbUseCache = 2, csbValidating = 4, csbValidationNeeded = 8 };
TVirtualTreeStates StatesFromMessageBits(uint32_t bits);
uint32_t MessageBitsFromStates(TVirtualTreeStates states);

// The tree's own exception, with help contexts 2000 to 2008.
class EVirtualTreeError : public core::Exception {
public:
    using core::Exception::Exception;
};

// Portable geometry of the window seams.
struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool operator==(const TRect&) const = default;
};
struct TSize {
    int cx = 0, cy = 0;
};

// Types that the window half of the tree supplies; the portable part passes them through.
class TCanvas;
class TPopupMenu;
class TCustomImageList;

enum class TVTImageKind : uint8_t { ikNormal, ikSelected, ikState, ikOverlay };

} // namespace treeview
