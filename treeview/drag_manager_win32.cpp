/*
 * Connects OLE's drag calls to the tree and makes the system helper that draws the drag image. A
 * drag over the window begins with DragEnter, which stores the data object, the source tree and
 * whether the helper takes part; DragOver calls use that state, and DragLeave or Drop releases the
 * data object. Where the helper takes part, it is called before the tree's own handler.
 * QueryContinueDrag and GiveFeedback serve the other side, a drag loop with this object as its
 * source.
 */
#include "treeview/drag_manager_win32.h"
#include "treeview/custom_tree_control.h"

namespace treeview {

const IID IID_IVTDragManager = {0xC4B25559, 0x14DA, 0x446B, {0x89, 0x01, 0x0C, 0x87, 0x90, 0x00, 0xEB, 0x16}};

namespace {

HRESULT CreateSystemHelper(REFIID iid, void** object)
{
    return CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER, iid, object);
}

// Never holds null, since the setter below swaps null for CreateSystemHelper; the call through it
// therefore needs no test.
std::atomic<TDragDropHelperFactory> g_helper_factory{CreateSystemHelper};

} // namespace

HRESULT CreateDragDropHelper(REFIID iid, void** object)
{
    *object = nullptr;
    const HRESULT result = g_helper_factory.load()(iid, object);
    // Callers may test the pointer alone: after a failure it is null even if the factory wrote to
    // it.
    if (FAILED(result))
        *object = nullptr;
    return result;
}

void SetDragDropHelperFactory(TDragDropHelperFactory factory)
{
    g_helper_factory = factory ? factory : CreateSystemHelper;
}

TVTDragManager::TVTDragManager(TCustomVirtualTreeControl* owner) : m_owner(owner)
{
    // The result can be ignored: on failure the pointer stays null, and drags then run without the
    // helper.
    CreateDragDropHelper(IID_IDropTargetHelper, reinterpret_cast<void**>(&m_drop_target_helper));
}

TVTDragManager::~TVTDragManager()
{
    ReleaseDataObject();
    if (m_drop_target_helper)
        m_drop_target_helper->Release();
}

HRESULT TVTDragManager::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    // IUnknown is reachable through three bases; it is answered with the same one each time
    // because COM compares objects by their IUnknown pointer.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IVTDragManager))
        *object = static_cast<IVTDragManager*>(this);
    else if (IsEqualIID(riid, IID_IDropTarget))
        *object = static_cast<IDropTarget*>(this);
    else if (IsEqualIID(riid, IID_IDropSource))
        *object = static_cast<IDropSource*>(this);
    else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG TVTDragManager::Release()
{
    // The count is kept in a local because the member is gone after the delete. It starts at 1,
    // the creator's reference.
    const ULONG count = --m_refs;
    if (count == 0)
        delete this;
    return count;
}

void TVTDragManager::ReleaseDataObject()
{
    if (m_data_object)
        m_data_object->Release();
    m_data_object = nullptr;
}

void TVTDragManager::ForceDragLeave()
{
    if (m_helper_in_use)
        m_drop_target_helper->DragLeave();
    m_helper_in_use = FALSE;
}

IDataObject* TVTDragManager::GetDataObject()
{
    if (m_data_object) {
        // This reference is for the caller; the manager keeps its own until ReleaseDataObject.
        m_data_object->AddRef();
        return m_data_object;
    }
    return m_owner ? m_owner->CreateDataObject(false) : nullptr;
}

HRESULT TVTDragManager::DragEnter(IDataObject* dataObject, DWORD keyState, POINTL pt, DWORD* effect)
{
    if (!m_owner || !effect)
        return E_UNEXPECTED;
    // The tree's handlers run from here, outside its window procedure.
    TBaseVirtualTree::ReleaseScope releaseScope(*m_owner);
    ReleaseDataObject();
    m_data_object = dataObject;
    if (m_data_object)
        m_data_object->AddRef();
    m_is_drop_target = true;
    SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, &m_full_dragging, 0);
    if (!m_full_dragging)
        LockWindowUpdate(nullptr);
    POINT p{pt.x, pt.y};
    m_helper_in_use = FALSE;
    // True only with a non-null helper, so the other methods test this flag alone before calling
    // it.
    if (m_drop_target_helper && m_full_dragging && m_owner->HandleAllocated())
        m_helper_in_use = SUCCEEDED(m_drop_target_helper->DragEnter(m_owner->Handle(), dataObject, &p, *effect));
    // Null when the data object belongs to no tree known here or to one of another class.
    m_drag_source = dynamic_cast<TCustomVirtualTreeControl*>(m_owner->TreeOfDataObject(dataObject));
    m_drag_source_life.reset();
    if (m_drag_source)
        m_drag_source_life.emplace(*m_drag_source);
    return m_owner->HandleOLEDragEnter(keyState, p, *effect);
}

TCustomVirtualTreeControl* TVTDragManager::GetDragSource()
{
    // Asked anew on each DragOver, so a source freed in mid-drag is reported as null instead of a
    // dangling pointer.
    return m_drag_source_life && m_drag_source_life->Alive() ? m_drag_source : nullptr;
}

HRESULT TVTDragManager::DragOver(DWORD keyState, POINTL pt, DWORD* effect)
{
    if (!m_owner || !effect)
        return E_UNEXPECTED;
    TBaseVirtualTree::ReleaseScope releaseScope(*m_owner);
    POINT p{pt.x, pt.y};
    if (m_helper_in_use)
        m_drop_target_helper->DragOver(&p, *effect);
    return m_owner->HandleOLEDragOver(GetDragSource(), keyState, p, *effect, dsDragMove);
}

HRESULT TVTDragManager::DragLeave()
{
    if (m_helper_in_use)
        m_drop_target_helper->DragLeave();
    // Unlike the other drop target calls, this one goes on without an owner, so the data object is
    // still released after Detach.
    if (m_owner) {
        TBaseVirtualTree::ReleaseScope releaseScope(*m_owner);
        m_owner->HandleOLEDragLeave();
    }
    m_helper_in_use = FALSE;
    m_is_drop_target = false;
    m_drag_source = nullptr;
    m_drag_source_life.reset();
    ReleaseDataObject();
    return S_OK;
}

HRESULT TVTDragManager::Drop(IDataObject* dataObject, DWORD keyState, POINTL pt, DWORD* effect)
{
    if (!m_owner || !effect)
        return E_UNEXPECTED;
    POINT p{pt.x, pt.y};
    if (m_helper_in_use)
        m_drop_target_helper->Drop(dataObject, &p, *effect);
    HRESULT result;
    {
        TBaseVirtualTree::ReleaseScope releaseScope(*m_owner);
        result = m_owner->HandleOLEDrop(dataObject, keyState, p, *effect);
    }
    m_helper_in_use = FALSE;
    m_is_drop_target = false;
    ReleaseDataObject();
    return result;
}

HRESULT TVTDragManager::QueryContinueDrag(BOOL escapePressed, DWORD keyState)
{
    const bool left = keyState & MK_LBUTTON, right = keyState & MK_RBUTTON;
    // With both buttons down (MK_LBUTTON | MK_RBUTTON) the drag is cancelled, with one it goes on,
    // and with none it drops. Escape is tested first and so wins over a release of the button.
    if (escapePressed || (left && right))
        return DRAGDROP_S_CANCEL;
    if (left || right)
        return S_OK;
    return DRAGDROP_S_DROP;
}

HRESULT TVTDragManager::GiveFeedback(DWORD)
{
    return DRAGDROP_S_USEDEFAULTCURSORS;
}

} // namespace treeview
