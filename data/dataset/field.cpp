// The field base: naming, binding to the dataset, value access through the record buffer.
#include "data/dataset/field.h"

#include "core/format.h"
#include "data/dataset/dataset.h"
#include "data/dataset/fields.h"
#include "data/dataset/handlerdoor.h"

#include <algorithm>
#include <cstring>

namespace data {

// Keeps a field, its dataset and its parent field linked both ways, and routes values between the
// typed accessors and the record buffer. TFields holds plain pointers; joining or leaving a list
// updates the field's back pointers and tells the dataset that its list changed. Structural
// setters first require a closed dataset. Value access ends in GetData and SetData, which hand
// over to the dataset, except that during validation reads come from the pending buffer. Event
// handlers run through HandlerDoor because they may free the field or close its dataset, so little
// is touched after them.
TField::TField(core::Component* owner, TFieldType type) : core::Component(owner), m_data_type(type) {}

TField::~TField()
{
    // A child field may stand in its parent's list and in the dataset's list at once, so it leaves
    // both; otherwise one would keep a dangling pointer.
    if (m_parent_field)
        m_parent_field->Fields().Remove(this);
    if (m_dataset)
        m_dataset->Fields().Remove(this);
    if (m_lookup_dataset)
        RemoveFreeNotification(m_lookup_dataset);
}

void TField::CheckInactive() const
{
    if (m_dataset)
        m_dataset->CheckInactive();
}

// Every check runs before the first change, so a refused move leaves the field in its old dataset.
// Null only detaches it.
void TField::SetDataSet(TDataSet* dataSet)
{
    if (dataSet == m_dataset)
        return;
    CheckInactive();
    if (dataSet)
        dataSet->CheckInactive();
    if (dataSet && !m_field_name.empty() && dataSet->Fields().FindField(m_field_name))
        DatabaseErrorFmt(texts::DuplicateFieldName, m_field_name);
    if (m_dataset)
        m_dataset->Fields().Remove(this);
    m_dataset = nullptr;
    if (dataSet)
        dataSet->Fields().Add(this);  // sets m_dataset
}

// The field leaves both of its old lists before it joins the new parent. TFields::Add sets
// m_dataset only for a dataset's own list, so the parent and dataset pointers are set here.
void TField::SetParentField(TObjectField* parent)
{
    if (parent == m_parent_field)
        return;
    CheckInactive();
    if (m_parent_field)
        m_parent_field->Fields().Remove(this);
    if (m_dataset)
        m_dataset->Fields().Remove(this);
    m_parent_field = nullptr;
    m_dataset = nullptr;
    if (parent) {
        parent->Fields().Add(this);
        m_parent_field = parent;
        m_dataset = parent->DataSet();
        // Without the object view the children stand among the dataset's own fields too.
        if (m_dataset && !m_dataset->ObjectView())
            m_dataset->Fields().Add(this);
    }
}

void TField::SetFieldName(StringView name)
{
    CheckInactive();
    // A change of case alone, "id" to "ID", skips the duplicate search but is still stored and
    // announced.
    if (m_dataset && !core::AnsiSameText(name, m_field_name)) {
        TField* other = m_dataset->Fields().FindField(name);
        if (other && other != this)
            DatabaseErrorFmt(texts::DuplicateFieldName, name);
    }
    m_field_name = String(name);
    if (m_dataset)
        m_dataset->FieldListChanged();
}

// Recurses up the parents: CITY inside ADDR gives "ADDR.CITY".
String TField::FullName() const
{
    return m_parent_field ? m_parent_field->FullName() + u"." + m_field_name : m_field_name;
}

// For a child this is the place within its parent, even when it also stands in the dataset's list.
// A field in no list answers -1.
int TField::Index() const
{
    if (m_parent_field)
        return m_parent_field->Fields().IndexOf(this);
    return m_dataset ? m_dataset->Fields().IndexOf(this) : -1;
}

void TField::SetFieldKind(TFieldKind kind)
{
    CheckInactive();
    m_field_kind = kind;
}

void TField::SetSize(int size)
{
    CheckInactive();
    CheckTypeSize(size);
    m_size = size;
}

// Zero is accepted; only a negative size raises.
void TField::CheckTypeSize(int size) const
{
    if (size < 0)
        throw core::EInvalidOperation(core::Format(u"Invalid field size for '%s'", {DisplayName()}));
}

// The free notification is what lets Notification clear the pointer when the lookup dataset is
// destroyed first, so it has to move along with the pointer.
void TField::SetLookupDataSet(TDataSet* dataSet)
{
    CheckInactive();
    if (m_lookup_dataset)
        RemoveFreeNotification(m_lookup_dataset);
    m_lookup_dataset = dataSet;
    if (dataSet)
        FreeNotification(dataSet);
}

void TField::Notification(core::Component* component, core::Operation operation)
{
    core::Component::Notification(component, operation);
    // Compared as a pointer only: the dataset may be half destroyed.
    if (operation == core::opRemove && component == m_lookup_dataset)
        m_lookup_dataset = nullptr;
}

// Lookup values are computed from the key fields, so they are refused even when the dataset itself
// can be modified.
bool TField::CanModify() const
{
    if (m_read_only || !m_dataset)
        return false;
    if (m_field_kind == fkLookup)
        return false;
    return m_dataset->CanModify();
}

// ---- Values ----

bool TField::GetData(void* buffer, bool native) const
{
    if (!m_dataset)
        DatabaseErrorFmt(texts::NoDataSet, DisplayName());
    // m_value_buffer is null while Null is being written, so the field then reads as absent, and
    // IsNull sees the new value rather than the stored one.
    if (m_validating) {
        // Inside OnValidate the field reads the value being written.
        if (!m_value_buffer)
            return false;
        if (buffer && native)
            std::memcpy(buffer, m_value_buffer, size_t(DataSize()));
        else if (buffer)
            m_dataset->ConvertFieldBuffer(const_cast<TField*>(this), m_value_buffer, buffer, false);
        return true;
    }
    return m_dataset->GetFieldData(const_cast<TField*>(this), buffer, native);
}

void TField::SetData(const void* buffer, bool native)
{
    if (!m_dataset)
        DatabaseErrorFmt(texts::NoDataSet, DisplayName());
    m_dataset->SetFieldData(this, buffer, native);
}

// Publishes buffer through m_value_buffer for the time of the handler, so GetData answers from it.
// The pointer is borrowed and must be cleared before the caller's buffer goes away.
bool TField::Validate(const void* buffer)
{
    if (!OnValidate)
        return true;
    // The handler may free this field (the application drops a field it no longer shows), or close
    // the dataset, whose default fields go with it: nothing of the field is written after that.
    const ComponentWatch self(this);
    // Taken before the handler runs, to be compared afterwards: dsEdit before and dsInactive after
    // means the record being written is gone, and the result is false.
    const TDataSetState state = m_dataset ? m_dataset->State() : dsInactive;
    m_validating = true;
    m_value_buffer = buffer;
    try {
        HandlerDoor::Pass([&] { OnValidate(*this); });
    } catch (...) {
        // Also on the stop of a road whose dataset the handler freed: unless that was this field's
        // dataset (and the field with it), the field reads its record again.
        if (!self.Gone()) {
            m_validating = false;
            m_value_buffer = nullptr;
        }
        throw;
    }
    // Must come before any member is read or written, since the watch is a local that outlives the
    // field.
    if (self.Gone())
        return false;
    m_validating = false;
    m_value_buffer = nullptr;
    return !m_dataset || m_dataset->State() == state;
}

// The application's own read or write of the text: a road of the field's dataset, which its handler
// may free (and this field with it).
template <class Call> void TField::ThroughDoor(Call&& call) const
{
    if (m_dataset)
        HandlerDoor::Road(*m_dataset, [&] { HandlerDoor::Pass(call); });
    else
        HandlerDoor::Pass(call);
}

// Touches no member after the handler, which may have freed the field.
void TField::Change()
{
    if (OnChange)
        HandlerDoor::Pass([&] { OnChange(*this); });
}

// A blob is judged by its value as a Variant; other fields only ask GetData whether a value is
// present, without copying it.
bool TField::IsNull() const
{
    if (IsBlob())
        return AsVariant().IsNull();
    return !GetData(nullptr);
}

void TField::AccessError(StringView typeName) const
{
    throw EDatabaseError(core::Format(texts::FieldAccessError, {DisplayName(), typeName}));
}

void TField::CheckReadOnly() const
{
    if (m_read_only)
        DatabaseErrorFmt(texts::FieldReadOnly, DisplayName());
}

// The base class supports no value kind: these defaults raise the access error, and a field type
// overrides those it can convert. The Currency pair goes through AsFloat and SetAsFloat, so
// overriding those two is enough to give it a meaning.
Variant TField::AsVariant() const { AccessError(u"Variant"); }
void TField::SetAsVariant(const Variant& value)
{
    // Null and empty both end in Clear, so an override of SetVarValue called from here receives a
    // real value.
    if (value.IsNull() || value.IsEmpty())
        Clear();
    else
        SetVarValue(value);
}
void TField::Assign(const core::Persistent& source)
{
    auto* field = dynamic_cast<const TField*>(&source);
    if (!field) {
        core::Component::Assign(source);
        return;
    }
    if (field->IsNull())
        Clear();
    else
        SetValue(field->Value());
}

void TField::SetVarValue(const Variant&) { AccessError(u"Variant"); }
String TField::AsString() const { AccessError(u"String"); }
void TField::SetAsString(StringView) { AccessError(u"String"); }
int32_t TField::AsInteger() const { AccessError(u"Integer"); }
void TField::SetAsInteger(int32_t) { AccessError(u"Integer"); }
int64_t TField::AsLargeInt() const { AccessError(u"Largeint"); }
void TField::SetAsLargeInt(int64_t) { AccessError(u"Largeint"); }
double TField::AsFloat() const { AccessError(u"Float"); }
void TField::SetAsFloat(double) { AccessError(u"Float"); }
core::Currency TField::AsCurrency() const { return core::Currency::FromDouble(AsFloat()); }
void TField::SetAsCurrency(core::Currency value) { SetAsFloat(value.ToDouble()); }
bool TField::AsBoolean() const { AccessError(u"Boolean"); }
void TField::SetAsBoolean(bool) { AccessError(u"Boolean"); }
core::TDateTime TField::AsDateTime() const { AccessError(u"DateTime"); }
void TField::SetAsDateTime(core::TDateTime) { AccessError(u"DateTime"); }
Variant::Bytes TField::AsBytes() const { AccessError(u"Bytes"); }
void TField::SetAsBytes(const Variant::Bytes&) { AccessError(u"Bytes"); }

String TField::GetText(bool) const
{
    return AsString();
}

// An assigned handler replaces GetText altogether: if it leaves text alone, the result is empty.
// The text is a local, so returning it needs nothing from the field.
String TField::GetTextOf(bool displayText) const
{
    String text;
    if (OnGetText)
        ThroughDoor([&] { OnGetText(const_cast<TField&>(*this), text, displayText); });
    else
        text = GetText(displayText);
    return text;
}

void TField::SetText(StringView text)
{
    if (OnSetText)
        ThroughDoor([&] { OnSetText(*this, text); });
    else
        SetAsString(text);
}

// This and the next two name the wanted record version by a dataset state, whatever state the
// dataset is in.
Variant TField::OldValue() const
{
    return m_dataset->StateFieldValue(dsOldValue, const_cast<TField*>(this));
}

Variant TField::NewValue() const
{
    return m_dataset->StateFieldValue(dsNewValue, const_cast<TField*>(this));
}

Variant TField::CurValue() const
{
    return m_dataset->StateFieldValue(dsCurValue, const_cast<TField*>(this));
}

void TField::FocusControl()
{
    if (!m_dataset || !m_dataset->Active())
        return;
    TField* field = this;
    // The event carries the address of the local pointer, not the field itself. A receiver
    // dereferences it once and must not keep it beyond the call.
    m_dataset->DataEvent(deFocusControl, reinterpret_cast<intptr_t>(&field));
}

// ---- Binding ----

void TField::Bind(bool binding)
{
    m_lookup_key_list.clear();
    if (!binding || m_field_kind != fkLookup)
        return;
    if (!m_lookup_dataset || m_key_fields.empty() || m_lookup_key_fields.empty() ||
        m_lookup_result_field.empty())
        DatabaseErrorFmt(texts::LookupInfoError, DisplayName());
    for (const String& name : SplitFieldNames(m_key_fields))
        m_lookup_key_list.push_back(m_dataset->FieldByName(name));
}

// Without an active lookup dataset or bound keys nothing is written.
void TField::CalcLookupValue()
{
    if (!m_lookup_dataset || !m_lookup_dataset->Active() || m_lookup_key_list.empty())
        return;
    Variant key;
    if (m_lookup_key_list.size() == 1) {
        key = m_lookup_key_list[0]->AsVariant();
    } else {
        // Several keys become one array in KeyFields order: values 3 and "x" give [3, "x"].
        // LookupKeyFields has to list its names in the same order.
        Variant::Items items;
        for (TField* f : m_lookup_key_list)
            items.push_back(f->AsVariant());
        key = Variant::ArrayOf(std::move(items));
    }
    // One Null key is enough to skip the search; the field is then left unwritten.
    for (TField* f : m_lookup_key_list)
        if (f->IsNull())
            return;
    // A handler of the lookup dataset's (its calculation) may free or close this field's dataset: the
    // value is not written then, and a close stops the calculation that asked.
    const TDataSet::Lifeline alive(*m_dataset);
    const unsigned stops = m_dataset->CursorStops();
    const Variant value = m_lookup_dataset->Lookup(m_lookup_key_fields, key, m_lookup_result_field);
    // Comes before m_dataset is used again, because the field may have gone together with its
    // dataset.
    if (alive.Gone())
        return;
    HandlerDoor::StopIfClosed(*m_dataset, stops);
    SetAsVariant(value);
}

// ---- The field list ----

TFields::~TFields()
{
    // The fields outlive a list that is going away only if someone else frees them; detach them.
    for (TField* f : m_list) {
        if (m_parent)
            f->m_parent_field = nullptr;
        else if (f->m_dataset == m_dataset)
            f->m_dataset = nullptr;
    }
}

TField* TFields::Fields(int index) const
{
    if (index < 0 || index >= Count())
        throw core::EListError(core::S("List index out of bounds (") + core::IntToStr(index) + u")");
    return m_list[size_t(index)];
}

// Adding a field twice has no effect. Only a dataset's own list sets m_dataset; for a child,
// SetParentField does it.
void TFields::Add(TField* field)
{
    if (IndexOf(field) >= 0)
        return;
    m_list.push_back(field);
    if (!m_parent)
        field->m_dataset = m_dataset;
    Changed();
}

void TFields::Remove(TField* field)
{
    auto it = std::find(m_list.begin(), m_list.end(), field);
    if (it == m_list.end())
        return;
    m_list.erase(it);
    Changed();
}

// Each field is taken off the list before it is deleted, so the Remove in its destructor finds
// nothing here and the loop stays valid. The dataset hears of this list's change once, at the end.
void TFields::Clear()
{
    while (!m_list.empty()) {
        TField* field = m_list.back();
        m_list.pop_back();
        // A child of a structured field is freed by its parent.
        if (field->m_parent_field && !m_parent)
            continue;
        // Cleared so that the child's destructor does not go back to the parent's list.
        if (m_parent)
            field->m_parent_field = nullptr;
        delete field;
    }
    Changed();
}

int TFields::IndexOf(const TField* field) const
{
    auto it = std::find(m_list.begin(), m_list.end(), field);
    return it == m_list.end() ? -1 : int(it - m_list.begin());
}

// Plain names are tried over the whole list before full names, so a field itself named "ADDR.CITY"
// wins over the child CITY of ADDR. Among equal names the first in the list is returned.
TField* TFields::FindField(StringView name) const
{
    for (TField* f : m_list)
        if (core::AnsiSameText(f->FieldName(), name))
            return f;
    if (!m_parent)
        for (TField* f : m_list)
            if (f->ParentField() && core::AnsiSameText(f->FullName(), name))
                return f;
    return nullptr;
}

TField* TFields::FieldByName(StringView name) const
{
    TField* field = FindField(name);
    if (!field)
        DatabaseErrorFmt(texts::FieldNotFound, name);
    return field;
}

TField* TFields::FieldByNumber(int fieldNo) const
{
    for (TField* f : m_list)
        if (f->FieldNo() == fieldNo)
            return f;
    return nullptr;
}

// index is the final position, since the field is taken out before it is put back. In a list of 4,
// index 9 is clipped to 3, the end, and -1 to 0. A field not in the list is ignored.
void TFields::SetFieldIndex(TField* field, int index)
{
    int current = IndexOf(field);
    if (current < 0)
        return;
    index = std::clamp(index, 0, Count() - 1);
    m_list.erase(m_list.begin() + current);
    m_list.insert(m_list.begin() + index, field);
    Changed();
}

void TFields::Changed()
{
    if (m_dataset)
        m_dataset->FieldListChanged();
}

} // namespace data
