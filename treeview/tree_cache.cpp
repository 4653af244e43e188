// Position cache of the virtual tree: every 2000th visible node with its top, built by the shared
// validation thread; its invalidation, the validation request, the interruption before structure
// changes, and the position lookups that use it.
#include "treeview/virtual_tree.h"
#include "treeview/worker.h"
#include <algorithm>

namespace treeview {

// The cache is invalidated and validation interrupted from the middle of structure changes (a
// node linked but not counted yet): their state changes wait for the operation's end.
void TBaseVirtualTree::InvalidateCache()
{
    if ((m_states & tsUseCache) || !(m_states & tsValidationNeeded))
        ChangeStatesLater(tsValidationNeeded, tsUseCache);
}

void TBaseVirtualTree::InterruptValidation()
{
    m_sorted_parent.store(nullptr, std::memory_order_relaxed);   // every structure change comes here first
    TakeBackFromWorker();
}

void TBaseVirtualTree::BeginDestruction()
{
    m_destroying = true;
    TakeBackFromWorker();
}

void TBaseVirtualTree::TakeBackFromWorker()
{
    if (!(m_states & tsStopValidation) || (m_states & tsUseCache))
        ChangeStatesLater(tsStopValidation, tsUseCache);
    // Only a request puts the tree in the worker's hands; without one since the last interruption
    // there is nothing to take back (and adding many nodes one by one costs no lock each).
    if (!m_handed_to_worker || !worker::Exists())
        return;
    if (worker::RemoveTree(this)) {
        // The wait runs at the start of structure changes: the state changes the worker's
        // messages bring wait for the change's end as well.
        StructureStep step(*this);
        // The worker is inside this tree: let its change-state messages through until it lets go.
        // Always pump, whatever HandleAllocated says now: the worker decided whether to send when
        // it looked, and a window that went away since must not leave it waiting for us forever.
        // Not while a handler of one of those messages runs here: the worker waits for the answer,
        // so it would never let go; it holds nothing of the tree meanwhile (it sends before its
        // walk, then looks at the stop request, and after it), so the change may go ahead.
        while (m_worker_message_depth == 0 && worker::IsCurrentTree(this)) {
            if (!m_port->PumpMessages())
                break;   // the application is quitting and will not dispatch anything any more
        }
        ChangeStatesLater(tsValidationNeeded, 0);
    }
    // Still inside only when the application quits while we wait: look again next time.
    m_handed_to_worker = worker::IsCurrentTree(this);
}

void TBaseVirtualTree::RequestValidation()
{
    // A request changes no structure: the kept order of the last sorted level stays good.
    TakeBackFromWorker();
    m_start_index = 0;
    if ((m_states & tsValidationNeeded) && worker::Exists()) {
        ChangeStatesLater(0, tsStopValidation);
        m_handed_to_worker = true;
        worker::AddTree(this);
    }
}

bool TBaseVirtualTree::ValidatePositionCache()
{
    if (StopValidationRequested())
        return false;
    m_position_cache.clear();
    if (m_visible_count <= CacheThreshold)
        return false;
    size_t length = (size_t(m_visible_count) + CacheThreshold - 1) / CacheThreshold;
    m_position_cache.resize(length);
    PVirtualNode node = GetFirstVisibleNoInit(nullptr, true, false);
    PVirtualNode last = nullptr;
    size_t index = 0;
    uint32_t top = 0, count = 0;
    while (node && !StopValidationRequested()) {
        if (count % CacheThreshold == 0)
            m_position_cache[index++] = {node, top};
        // The stored height, never measured here: measuring raises handlers and opens release
        // scopes, which belong to the window's thread. A row measured there later changes its
        // height through SetNodeHeight, which interrupts this walk and invalidates the cache, so
        // the cache always agrees with the heights the rows have.
        top += node->NodeHeight;
        last = node;
        PVirtualNode next = GetNextVisibleNoInit(node, true);
        if (!next)
            break;
        ++count;
        if (index == length) {
            --count;
            break;
        }
        node = next;
    }
    bool stopped = StopValidationRequested();
    if (!stopped && last && index < length) {
        // The walk found fewer nodes than counted: a closing entry marks the end of the tree.
        m_position_cache.resize(index + 1);
        m_position_cache[index] = {last, top};
    }
    return count > 0 && !stopped;
}

uint32_t TBaseVirtualTree::GetNodeTop(PVirtualNode node)
{
    // Subtree heights make this one step per earlier sibling and ancestor.
    uint32_t top = 0;
    for (PVirtualNode run = node; run && run != m_root; run = run->Parent) {
        for (PVirtualNode sibling = run->PrevSibling; sibling; sibling = sibling->PrevSibling)
            if (IsEffectivelyVisible(sibling))
                top += sibling->TotalHeight;
        if (run->Parent != m_root && run->Parent)
            top += run->Parent->NodeHeight;
    }
    return top;
}

// The walk takes each row's stored height, measured or not, and raises no handler. It runs on
// every hit test, scroll and paint, whose callers go on with the tree after it (its offsets, its
// rows, the row found); measuring here would raise OnMeasureItem in the middle of each of them and
// change the heights under those callers. Rows with variable heights are measured where they are
// painted or their rectangle is asked for instead; a measured height moves the rows below through
// SetNodeHeight. So a row not yet measured is found by its stored height, a measured one by its own.
PVirtualNode TBaseVirtualTree::GetNodeAtY(uint32_t y, uint32_t* nodeTop)
{
    PVirtualNode node;
    uint32_t top = 0;
    if ((m_states & tsUseCache) && !m_position_cache.empty()) {
        auto entry = std::upper_bound(m_position_cache.begin(), m_position_cache.end(), y,
                                      [](uint32_t value, const TCacheEntry& e) { return value < e.AbsoluteTop; });
        if (entry != m_position_cache.begin())
            --entry;
        node = entry->Node;
        top = entry->AbsoluteTop;
    } else {
        node = GetFirstVisibleNoInit(nullptr, true, false);
    }
    while (node) {
        uint32_t height = node->NodeHeight;
        if (y < top + height) {
            if (nodeTop)
                *nodeTop = top;
            return node;
        }
        top += height;
        node = GetNextVisibleNoInit(node, true);
    }
    return nullptr;
}

} // namespace treeview
