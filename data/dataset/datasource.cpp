// Data sources and data links.
#include "data/dataset/datasource.h"

#include <algorithm>
#include <optional>

namespace data {

namespace {

// A link's notification is application code (a control's): whichever road runs it (a link joining
// or leaving its source, a source freed, a link made read-only, a control's own write), it runs
// behind a door of its own, through which the test programs check it.
//
// The check is made inside that door, not before it opens, so it passes on any road. Before it would
// stop sound calls: the same notification comes from the application's own calls on a link or a
// source, with no road under way and no door to find (a link joining or leaving its source, made
// read-only, a source given another dataset, enabled or freed). On a dataset's road the link is
// reached through its source, whose own door admits it (UpdateState is a road of the source's;
// NotifyLinks calls through the road's door). So the check is no evidence that a dataset's road
// opened a door before telling its links; the callers here hold against the link's free instead
// (TDataLink::m_calls) and read nothing of the dataset after the call.
template <class Call> void RunLinkNotification(const char* Name, Call&& call)
{
    HandlerDoor door;
    HandlerDoor::Pass([&] {
        CheckHandlerCall(Name);
        call();
    });
}

const core::Char* const LinkFreed = u"A handler freed the data link whose call ran it";
const core::Char* const SourceFreed = u"A handler freed the data source of the link whose call ran it";
const core::Char* const AssignedFreed = u"A handler freed the data source being assigned";

// Runs Body, a call of Link's that reads records into the dataset's buffers through Source (whose
// fields calculate and whose rows fetch, running the dataset's handlers), behind a door holding the
// link and the source: a handler that frees either ends the call there, silently.
template <class Body> void LinkRoad(ListenerWalk*& Calls, TDataSource* Source, Body&& body)
{
    const ListenerWalk call(Calls);
    HandlerDoor door;
    door.Keep(call, LinkFreed);
    door.Keep(Source, SourceFreed);
    door.Quietly(std::forward<Body>(body));
}

} // namespace

TDataSource::TDataSource(core::Component* owner) : core::Component(owner) {}

TDataSource::~TDataSource()
{
    BeforeDestruction();
    ListenerWalk::OwnerDestroyed(m_link_walks);
    SetDataSet(nullptr);
    while (!m_links.empty())
        m_links.back()->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet)
{
    if (dataSet == m_dataset)
        return;
    if (dataSet && dataSet->IsLinkedTo(this))
        DatabaseError(texts::CircularDataLink);
    // The dataset's buffers grow to this source's links, and the records read into them run the
    // dataset's handlers, which may free this source.
    HandlerDoor::Road(*this, [&] {
        if (m_dataset) {
            auto& list = m_dataset->m_data_sources;
            list.erase(std::remove(list.begin(), list.end(), this), list.end());
            RemoveFreeNotification(m_dataset);
        }
        m_dataset = dataSet;
        if (m_dataset) {
            m_dataset->m_data_sources.push_back(this);
            FreeNotification(m_dataset);
            m_dataset->UpdateBufferCount();
        }
        UpdateState();
    });
}

void TDataSource::Notification(core::Component* component, core::Operation operation)
{
    core::Component::Notification(component, operation);
    // The dataset is being freed: only its pointer may be compared now.
    if (operation == core::opRemove && component == m_dataset) {
        m_dataset = nullptr;
        UpdateState();
    }
}

void TDataSource::SetEnabled(bool value)
{
    m_enabled = value;
    UpdateState();
}

void TDataSource::Edit()
{
    if (m_auto_edit && m_dataset && m_dataset->State() == dsBrowse)
        m_dataset->Edit();
}

void TDataSource::AssignTo(core::Persistent& dest) const
{
    auto* source = dynamic_cast<TDataSource*>(&dest);
    if (!source) {
        core::Component::AssignTo(dest);
        return;
    }
    // The destination's state-change handler may free it or this source: the assign stops there,
    // and the caller hears of it when this source went.
    HandlerDoor::Road(*source, {{const_cast<TDataSource*>(this), AssignedFreed}}, [&] {
        source->SetDataSet(m_dataset);
        source->SetAutoEdit(m_auto_edit);
        source->SetEnabled(m_enabled);
    });
}

bool TDataSource::IsLinkedTo(TDataSet* dataSet) const
{
    return dataSet && dataSet->IsLinkedTo(const_cast<TDataSource*>(this));
}

bool TDataSource::UpdateState()
{
    return HandlerDoor::Road(*this, [&] {
        TDataSetState state = m_enabled && m_dataset ? m_dataset->State() : dsInactive;
        if (state == m_state)
            return true;
        m_state = state;
        ListenerWalk walk(m_link_walks);
        for (TDataLink* link : std::vector<TDataLink*>(m_links))
            if (walk.Reaches(m_links, link))
                HandlerDoor::Pass([&] {
                    CheckHandlerCall("a data link's state change");
                    link->UpdateState();
                });
        if (walk.OwnerGone())
            return false;
        if (OnStateChange)
            HandlerDoor::Pass([&] { OnStateChange(*this); });
        return true;
    });
}

bool TDataSource::NotifyLinks(TDataEvent event, intptr_t info)
{
    ListenerWalk walk(m_link_walks);
    for (TDataLink* link : std::vector<TDataLink*>(m_links))
        if (walk.Reaches(m_links, link))
            HandlerDoor::Pass([&] {
                CheckHandlerCall("a data link's data event");
                link->DataEvent(event, info);
            });
    return !walk.OwnerGone();
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info)
{
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (m_state == dsInactive || !NotifyLinks(event, info))
        return;
    switch (event) {
    case deFieldChange:
    case deRecordChange:
        if (OnDataChange)
            HandlerDoor::Pass([&] { OnDataChange(*this, reinterpret_cast<TField*>(info)); });
        break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
        if (OnDataChange)
            HandlerDoor::Pass([&] { OnDataChange(*this, nullptr); });
        break;
    case deUpdateRecord:
        if (OnUpdateData)
            HandlerDoor::Pass([&] { OnUpdateData(*this); });
        break;
    default: break;
    }
}

void TDataSource::AddDataLink(TDataLink* link)
{
    m_links.push_back(link);
    link->m_data_source = this;
    if (m_dataset)
        m_dataset->UpdateBufferCount();
    link->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* link)
{
    link->m_data_source = nullptr;
    m_links.erase(std::remove(m_links.begin(), m_links.end(), link), m_links.end());
    if (m_dataset)
        m_dataset->UpdateBufferCount();
    // Last: the link's handler may free the link, this source or both.
    link->SetActive(false);
}

// ---- Links ----

TDataLink::~TDataLink()
{
    ListenerWalk::OwnerDestroyed(m_calls);
    if (m_data_source) {
        m_active = false;  // no call into a derived part that is gone
        m_data_source->RemoveDataLink(this);
    }
}

void TDataLink::SetDataSource(TDataSource* source)
{
    if (source == m_data_source)
        return;
    if (m_data_source) {
        // Leaving tells the active-changed handler, which may free this link or the new source, or
        // give the link a source itself: that source stands.
        ListenerWalk call(m_calls);
        std::optional<ListenerWalk> target;
        if (source)
            target.emplace(source->m_link_walks);
        m_data_source->RemoveDataLink(this);
        if (call.OwnerGone() || (target && target->OwnerGone()) || m_data_source)
            return;
    }
    // Joining grows the dataset's buffers to this link's, and the records read into them run the
    // dataset's handlers, which may free this link or the source.
    if (source)
        LinkRoad(m_calls, source, [&] { source->AddDataLink(this); });
}

TDataSet* TDataLink::DataSet() const
{
    return m_data_source ? m_data_source->DataSet() : nullptr;
}

void TDataLink::SetReadOnly(bool value)
{
    if (m_read_only == value)
        return;
    m_read_only = value;
    UpdateState();
}

void TDataLink::SetBufferCount(int count)
{
    count = std::max(count, 1);
    if (count == m_buffer_count)
        return;
    m_buffer_count = count;
    // The records read into the grown buffers run the dataset's handlers, which may free the dataset
    // (the source then has none, and the range is left as it is), this link or its source.
    if (m_active)
        LinkRoad(m_calls, m_data_source, [&] {
            DataSet()->UpdateBufferCount();
            UpdateRange();
        });
}

int TDataLink::ActiveRecord() const
{
    TDataSet* dataSet = DataSet();
    if (!m_active || !dataSet)
        return 0;
    return dataSet->m_active_record - m_first_record;
}

void TDataLink::SetActiveRecord(int index)
{
    TDataSet* dataSet = DataSet();
    if (m_active && dataSet)
        dataSet->m_active_record = index + m_first_record;
}

int TDataLink::RecordCount() const
{
    TDataSet* dataSet = DataSet();
    if (!m_active || !dataSet)
        return 0;
    return std::clamp(dataSet->m_record_count - m_first_record, 0, m_buffer_count);
}

bool TDataLink::Edit()
{
    if (!m_read_only && m_data_source)
        m_data_source->Edit();
    return m_editing;
}

void TDataLink::UpdateRecord()
{
    ListenerWalk call(m_calls);  // the control may free itself, and this link with it
    m_updating = true;
    try {
        RunLinkNotification("a data link's UpdateData", [&] { UpdateData(); });
    } catch (...) {
        if (!call.OwnerGone())
            m_updating = false;
        throw;
    }
    if (!call.OwnerGone())
        m_updating = false;
}

void TDataLink::DataSetScrolled(int)
{
    DataSetChanged();
}

void TDataLink::UpdateState()
{
    // The active-changed handler may free this link (its control, its form) or its source.
    ListenerWalk call(m_calls);
    SetActive(m_data_source && m_data_source->State() != dsInactive);
    if (call.OwnerGone())
        return;
    TDataSetState state = m_active && m_data_source ? m_data_source->State() : dsInactive;
    SetEditing((state == dsEdit || state == dsInsert || state == dsSetKey) && !m_read_only);
}

void TDataLink::SetActive(bool value)
{
    if (value == m_active)
        return;
    m_active = value;
    if (value)
        UpdateRange();
    else
        m_first_record = 0;
    RunLinkNotification("a data link's ActiveChanged", [&] { ActiveChanged(); });
}

void TDataLink::SetEditing(bool value)
{
    if (value == m_editing)
        return;
    m_editing = value;
    RunLinkNotification("a data link's EditingChanged", [&] { EditingChanged(); });
}

void TDataLink::UpdateRange()
{
    TDataSet* dataSet = DataSet();
    if (!dataSet)
        return;
    int active = dataSet->m_active_record;
    int first = m_first_record;
    if (active < first)
        first = active;
    if (active >= first + m_buffer_count)
        first = active - m_buffer_count + 1;
    first = std::clamp(first, 0, std::max(0, dataSet->m_buffer_count - m_buffer_count));
    m_first_record = first;
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info)
{
    switch (event) {
    case deFieldChange:
    case deRecordChange:
        if (!m_updating)
            RecordChanged(reinterpret_cast<TField*>(info));
        break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
        int first = m_first_record;
        if (event == deDataSetScroll)
            m_first_record += int(info);
        UpdateRange();
        if (event == deDataSetScroll)
            DataSetScrolled(first - m_first_record);
        else if (event == deLayoutChange)
            LayoutChanged();
        else
            DataSetChanged();
        break;
    }
    case deUpdateRecord: UpdateRecord(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    case deFocusControl: FocusControl(reinterpret_cast<TField**>(info)); break;
    default: break;
    }
}

} // namespace data
