// The abstract record set: layout, field values, complex slots, lifecycle and editing.
#include "data/storage/recordstore.h"

#include "data/storage/filter.h"

#include "data/storage/memutils.h"

#include "core/codepage.h"
#include "core/convert.h"
#include "core/datetime.h"
#include "core/exception.h"
#include "core/flagscope.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace data {

// The host's cursor and title hooks, set once for the process by the user interface, are no event of
// a dataset or a connection, and pass through no handler door: they are called where no component's
// road is under way too (a search for servers, the end of a non-blocking statement, a destructor),
// and this layer sits under the door. They are the application's code all the same, which may free
// what a road works on: each road that calls the wait hooks or the SQL components' cursor hook
// (ChangeCursorProc) holds a lifeline of what it goes on with (the dataset or command, its
// connection) and, once the hook freed it, touches nothing of it: the step stops quietly where the
// runner went, and fails as the monitor's hook before a statement makes it fail where only the
// connection went (data/access/components/connectionuse.h, HookBeforeStatement). The login dialog
// asks for the title before it touches the dialog or the connection again, and checks both. One
// limit is left: the SQL monitor's registration with the desktop monitor (Windows) asks for the title
// under the monitor's own lock, inside the activation that the application is making of that very
// monitor; a hook that freed the monitor there would free the lock held around it, which no lifeline
// of the monitor's frame can make good, and so that hook must not free the monitor.
std::function<void()> StartWaitProc;
std::function<void()> StopWaitProc;
std::function<void(String& Title)> ApplicationTitleProc;

void CallStartWaitHook()
{
    if (StartWaitProc)
        StartWaitProc();
}

void CallStopWaitHook()
{
    if (StopWaitProc)
        StopWaitProc();
}

// The hook gets an empty string by reference, so the result is empty both when no hook is set and
// when the hook leaves the title alone.
String GetHostAppTitle()
{
    String title;
    if (ApplicationTitleProc)
        ApplicationTitleProc(title);
    return title;
}

namespace {

// Does not return, so code after a failed check may rely on what was checked, such as a slot
// pointer that is not null.
[[noreturn]] void Fail(StringView message)
{
    core::AssertFailed(message, __FILE__, __LINE__);
}

// The four types that get text treatment: line-break conversion on reading, and an empty value
// taken as null on writing when EnableEmptyStrings is off. Memos are not among them, since their
// text lives in a blob object.
bool IsTextCode(uint16_t type)
{
    return type == dtString || type == dtExtString || type == dtWideString || type == dtExtWideString;
}

// Types whose place in the record holds a pointer to a StringHeap buffer. Variants and blobs hold
// pointers too, but to counted objects, so they are released and shared by other calls and are not
// listed here.
bool IsByReference(uint16_t type)
{
    return type == dtExtString || type == dtExtVarBytes || type == dtExtWideString;
}

// Copies text units with line-break completion: CR LF as it is, a lone LF as CR LF; stops at a zero
// and after `length` units, and ends the result with a zero.
template<class Unit>
void CopyWithCrLf(const uint8_t* source, uint8_t* dest, int length)
{
    // `written` counts output units and the zero comes on top, so dest needs length + 1 units.
    // With length 3 the text a, LF, b gives a, CR, LF and then the zero: the inserted CR uses up
    // room and b is dropped. With length 2 the result ends after the CR.
    int written = 0;
    Unit previous = 0;
    for (int i = 0; written < length; ++i) {
        Unit c;
        std::memcpy(&c, source + i * sizeof(Unit), sizeof c);
        if (!c)
            break;
        if (c == Unit('\n') && previous != Unit('\r')) {
            const Unit cr = Unit('\r');
            std::memcpy(dest + written++ * sizeof(Unit), &cr, sizeof cr);
            if (written >= length)
                break;
        }
        std::memcpy(dest + written++ * sizeof(Unit), &c, sizeof c);
        // Keeps the source's unit, not an inserted CR, so two lone LFs in a row become two full CR
        // LF pairs.
        previous = c;
    }
    const Unit zero = 0;
    std::memcpy(dest + written * sizeof(Unit), &zero, sizeof zero);
}

// Units before the first zero, at most `limit`.
template<class Unit>
int LengthZ(const uint8_t* text, int limit)
{
    // The limit is tested before a unit is read, so a place filled to its end without a zero is
    // not read past.
    int n = 0;
    for (Unit c; n < limit; ++n) {
        std::memcpy(&c, text + n * sizeof(Unit), sizeof c);
        if (!c)
            break;
    }
    return n;
}

// Rounds by way of decimal text: 1.23456 with scale 2 becomes "1.23" and is read back as 1.23. A
// scale of 0 or less means no rounding at all, not rounding to whole numbers, and infinities and
// NaN pass unchanged because they have no such text.
double RoundToScale(double value, int scale)
{
    if (scale <= 0 || !std::isfinite(value))
        return value;
    return core::StrToFloat(core::FloatToStrF(value, core::FloatFormat::Fixed, 18, scale));
}

} // namespace

// ---- lifecycle ----------------------------------------------------------------------------------

TData::TData() = default;

// The walks still on the stack are told first, so that a method further up that is waiting for a
// handler to return finds its owner gone. Errors from closing go to HandleException, because an
// exception that left the destructor would end the program.
TData::~TData()
{
    ListenerWalk::OwnerDestroyed(m_frames);
    try {
        Close();
        ClearFields();
    } catch (...) {
        core::HandleException();
    }
}

// Begin and end both true is the state of an empty set. Open calls this before DoOpen, so whatever
// the opening finds is set over these values.
void TData::InitData()
{
    FBOF = FEOF = true;
    FRecordCount = 0;
    FRecordNoOffset = 0;
}

// The flag is set last: if DoPrepare throws, the store still counts as unprepared and UnPrepare
// does nothing.
void TData::Prepare()
{
    DoPrepare();
    FPrepared = true;
}

// The flag goes down before the clean-up, so the OnFieldsChanged handler reached through
// ClearFields already sees an unprepared store, and an error in DoUnPrepare does not make a second
// call repeat the work.
void TData::UnPrepare()
{
    if (!FPrepared)
        return;
    FPrepared = false;
    if (AutoInitFields)
        ClearFields();
    DoUnPrepare();
}

// Opens in a fixed order: reset the state, let DoOpen bring the fields and data, parse the filter
// text against those fields, and set FActive last. A failure at any step leaves the store inactive
// with its data and filter freed. Opening an active store does nothing.
void TData::Open()
{
    if (FActive)
        return;
    InitData();
    // Code run by DoOpen may destroy this store. The walk is a local object and outlives it, so it
    // can still be asked; once the owner is gone no member may be touched, not even to clean up.
    const ListenerWalk alive(m_frames);
    try {
        DoOpen(false);
    } catch (...) {
        if (alive.OwnerGone())
            throw;
        FreeData();
        FreeFilter();
        throw;
    }
    if (alive.OwnerGone())
        return;
    // DoOpen has succeeded here but FActive is still false, so Close() would skip DoClose; it is
    // therefore called directly. A second error raised by it is swallowed, so that the caller gets
    // the filter's error, which is the cause.
    try {
        ParseFilter();
    } catch (...) {
        try {
            DoClose();
        } catch (...) {
        }
        FreeData();
        FreeFilter();
        throw;
    }
    FActive = true;
}

void TData::Close()
{
    // The clean-up sits in a destructor so that it also runs when DoClose throws: the store ends
    // inactive and its data freed, while the error goes on to the caller. It runs for an inactive
    // store as well, where DoClose is skipped.
    struct Finally {
        TData* data;
        ~Finally()
        {
            data->FActive = false;
            // PostRecord compares this count before and after an update to learn whether a handler
            // closed the store. FActive could not tell, since the handler may have opened the
            // store again.
            ++data->m_closes;
            data->FreeData();
            data->FreeCalcVariants();
            // A prepared store keeps its descriptors until UnPrepare clears them, and Reopen keeps
            // them for the opening that follows.
            if (data->AutoInitFields && !data->FPrepared && !data->m_reopening)
                data->ClearFields();
            data->FreeFilter();
        }
    };
    Finally finally{this};
    if (FActive)
        DoClose();
}

// The map owns one variant object for each buffer place that PutFieldData wrote a calculated
// variant to. Buffers that outlive the closing still carry the old pointers, so a calculated place
// may be followed only when its field is not blank.
void TData::FreeCalcVariants() noexcept
{
    for (const auto& [place, object] : FCalcVariants)
        TSharedObject::Free(object);
    FCalcVariants.clear();
}

// On a closed store the text is merely kept, and a mistake in it comes out at the next Open, when
// ParseFilter runs. On an open one the parse comes first, so a text that does not parse throws and
// leaves both the old text and the old filter in force.
void TData::SetFilterText(StringView Value)
{
    if (Value == FFilterText)
        return;
    if (FActive) {
        // Parsed into a new tree and swapped in on success, so that text and filter always agree.
        std::unique_ptr<TFilterExpression> parsed = ParseFilterText(Value, *this);
        FFilterExpression = std::move(parsed);
    }
    FFilterText = String(Value);
}

void TData::ParseFilter()
{
    FFilterExpression = ParseFilterText(FFilterText, *this);
}

// Drops the parsed tree and keeps FFilterText, from which the next Open builds a new one.
void TData::FreeFilter()
{
    FFilterExpression.reset();
}

void TData::SetCachedUpdates(bool Value)
{
    if (Value == FCachedUpdates)
        return;
    // Pending changes are cancelled while the flag is still on, so CancelUpdates runs in the mode
    // in which they were made.
    if (FCachedUpdates)
        CancelUpdates();
    FCachedUpdates = Value;
    if (Value)
        SetFilterItemTypes({isUnmodified, isUpdated, isAppended});
}

void TData::Reopen()
{
    // The descriptors stay for the open that follows: the dataset's fields and calculated fields are
    // bound to them, and a store that describes its fields only when asked would open with none (its
    // filter text naming fields it no longer has). One that describes them as it opens (a record
    // set) describes them anew all the same.
    {
        // The inner block limits the flag to Close. It is down again before Open runs, so that a
        // later ordinary Close clears the fields as usual.
        const core::FlagScope reopening(m_reopening);
        Close();
    }
    Open();
}

void TData::ClearFields()
{
    FFields.Clear();
    if (OnFieldsChanged)
        OnFieldsChanged();
}

bool TData::IsBlobFieldType(uint16_t DataType) const
{
    return DataType == dtBlob || DataType == dtMemo || DataType == dtWideMemo;
}

// For these types the record holds a pointer, not the value. Copying a record's bytes therefore
// shares the objects and buffers behind it: the copy must either take references with
// AddRefComplexFields or get its own values through CreateComplexFields and CopyComplexFields.
bool TData::IsComplexFieldType(uint16_t DataType) const
{
    return DataType == dtVariant || DataType == dtExtString || DataType == dtExtVarBytes ||
        DataType == dtExtWideString || IsBlobFieldType(DataType);
}

bool TData::HasFields(std::initializer_list<uint16_t> FieldTypes) const
{
    for (int i = 0; i < FFields.Count(); ++i)
        if (std::find(FieldTypes.begin(), FieldTypes.end(), FFields.Items(i)->DataType) != FieldTypes.end())
            return true;
    return false;
}

// Fields nested in an object field count too, as there is no test for a parent.
bool TData::HasBlobFields() const
{
    for (int i = 0; i < FFields.Count(); ++i)
        if (IsBlobFieldType(FFields.Items(i)->DataType))
            return true;
    return false;
}

// Keeps the answer in FHasComplexFields, which InitRecord reads for each new buffer. It has to run
// again whenever the descriptors change; InitFields does so at its end.
bool TData::CheckHasComplexFields()
{
    FHasComplexFields = false;
    for (int i = 0; i < FFields.Count(); ++i)
        if (IsComplexFieldType(FFields.Items(i)->DataType))
            FHasComplexFields = true;
    return FHasComplexFields;
}

void TData::MakeNamesUnique()
{
    // Nested fields are left out: they are addressed by their path from the top field, so their
    // names need not differ from those at the top.
    std::vector<TFieldDesc*> top;
    for (int i = 0; i < FFields.Count(); ++i)
        if (!FFields.Items(i)->HasParent())
            top.push_back(FFields.Items(i));
    // Empty names are numbered from 0; of equal names the first keeps it and the others are numbered
    // from 1 in field order. A new name that meets an existing one wins: the existing field is
    // numbered in turn, until every name is unique.
    std::vector<bool> renamed(top.size(), false);
    int empty = 0;
    for (size_t i = 0; i < top.size(); ++i) {
        if (top[i]->Name.empty()) {
            top[i]->Name = u"_" + core::IntToStr(empty++);
            top[i]->Reserved = true;
            renamed[i] = true;
        }
    }
    // Repeats until a round finds no clash, since a new name may meet another field's. For A, A,
    // A_1 the first round turns the second A into A_1; the next finds two fields A_1, lets the
    // renamed one keep the name and turns the original into A_1_1; the third finds nothing. The
    // result is A, A_1, A_1_1.
    for (bool changed = true; changed;) {
        changed = false;
        // Grouped by the name in upper case, so Id and ID clash. The groups are built anew in each
        // round because they do not follow the names given during it.
        std::map<String, std::vector<size_t>> groups;
        for (size_t i = 0; i < top.size(); ++i)
            groups[StrToUpper(top[i]->Name)].push_back(i);
        for (auto& [key, members] : groups) {
            if (members.size() < 2)
                continue;
            // A field that already received its name here keeps it. If no member did, the first in
            // field order does.
            auto keeper = std::find_if(members.begin(), members.end(), [&](size_t i) { return renamed[i]; });
            const size_t keep = keeper == members.end() ? members.front() : *keeper;
            int k = 0;
            for (size_t i : members) {
                // Set for all members of a clash, the one that keeps its name included.
                top[i]->Reserved = true;
                if (i == keep)
                    continue;
                top[i]->Name += u"_" + core::IntToStr(++k);
                renamed[i] = true;
            }
            for (size_t i : members)
                if (i != keep)
                    renamed[i] = true;
            // The keeper's mark stays what it was: a field that kept its original name is not
            // marked, and so it can still be made to give way in a later round.
            renamed[keep] = keeper != members.end();
            changed = true;
        }
    }
}

// Describes the fields when AutoInitFields is on, then gives each its number and its place. A
// buffer holds the stored fields first, then the indicator bytes, then the calculated fields.
// Buffers laid out before this call do not fit the new offsets.
void TData::InitFields()
{
    if (AutoInitFields) {
        // The handler is taken away while the fields are cleared, so that it does not see an empty
        // list halfway. It is put back on both paths and called once at the end, when numbers,
        // offsets and sizes are complete.
        auto changed = std::move(OnFieldsChanged);
        try {
            ClearFields();
        } catch (...) {
            OnFieldsChanged = std::move(changed);
            throw;
        }
        OnFieldsChanged = std::move(changed);
        DoInitFields();
        // Comes after the source's own fields and before the names are settled, so fields added by
        // the handler are numbered, placed and checked for duplicate names like the others.
        if (OnGetCachedFields)
            OnGetCachedFields();
        MakeNamesUnique();
    }
    int offset = 0;
    for (int i = 0; i < FFields.Count(); ++i) {
        TFieldDesc& field = *FFields.Items(i);
        field.FieldNo = uint16_t(i + 1);
        // These have no place among the stored values: a nested field lives in its parent's
        // object, and a calculated one is placed in the second loop. Both still got a field number
        // above.
        if (field.HasParent() || field.FieldDescKind == fdkCalculated)
            continue;
        // Wide text starts at an even offset. After a 5-byte string at 0 the next free byte is 5,
        // so the wide field goes to 6.
        if (field.DataType == dtWideString && offset % 2)
            ++offset;
        // A Boolean is 16 bits wide everywhere (field buffers, variant conversions), whatever width
        // the source declared.
        if (field.DataType == dtBoolean)
            field.Size = 2;
        field.Offset = offset;
        offset += field.Size;
    }
    FDataSize = offset;
    FRecordSize = FDataSize + GetIndicatorSize();
    if (FRecordSize % 2 == 0)
        ++FRecordSize;
    // Calculated fields begin right after the stored record, but their offsets count from the
    // start of the same buffer, so Offset is used alike for both kinds.
    int calc = FRecordSize;
    for (int i = 0; i < FFields.Count(); ++i) {
        TFieldDesc& field = *FFields.Items(i);
        if (field.HasParent() || field.FieldDescKind != fdkCalculated)
            continue;
        if (field.DataType == dtWideString && calc % 2)
            ++calc;
        if (field.DataType == dtBoolean)
            field.Size = 2;
        field.Offset = calc;
        calc += field.Size;
    }
    FCalcRecordSize = calc - FRecordSize;
    if (FCalcRecordSize > 0 && FCalcRecordSize % 2 == 0)
        ++FCalcRecordSize;
    CheckHasComplexFields();
    if (OnFieldsChanged)
        OnFieldsChanged();
}

// ---- record buffers -----------------------------------------------------------------------------

void* TData::AllocRecBuf(bool withCalculated)
{
    // A buffer taken without the calculated part ends at FRecordSize, where the offsets of
    // calculated fields begin, so it must not be used to read or write those fields.
    return Marshal::AllocHGlobal(size_t(FRecordSize) + (withCalculated ? size_t(FCalcRecordSize) : 0));
}

void TData::FreeRecBuf(void* RecBuf)
{
    Marshal::FreeHGlobal(RecBuf);
}

void TData::InitRecord(void* RecBuf)
{
    // The zeroes must come before the loop: SetNull on a blob field reads the slot and clears the
    // blob it points to, and in a fresh buffer that pointer would be garbage.
    if (FHasComplexFields)
        FillBuffer(RecBuf, size_t(FRecordSize), 0);
    for (int n = 1; n <= FieldCount(); ++n)
        SetNull(n, RecBuf, true);
}

// Field numbers start at 1 while the list starts at 0, so number 1 is item 0. Zero, negative
// numbers and numbers above the count fail here.
TFieldDesc& TData::Desc(int FieldNo) const
{
    if (FieldNo < 1 || FieldNo > FFields.Count())
        Fail(u"Assertion failure");
    return *FFields.Items(FieldNo - 1);
}

// Builds the path below the top field and returns that field in Top, its name not being part of
// the path. For CITY inside GEO inside a top field ADDR the result is GEO.CITY with Top at ADDR. A
// field without a parent gives its own name and a null Top.
String TData::AttributeFullName(const TFieldDesc& Field, const TFieldDesc*& Top) const
{
    String name = Field.Name;
    const TFieldDesc* level = &Field;
    while (level->ParentField && level->ParentField->HasParent()) {
        const TFieldDesc* parent = level->ParentField;
        // Elements of an array join their parent without a dot: ITEMS[1].
        name = parent->Name + (parent->DataType == dtArray ? u"" : u".") + name;
        level = parent;
    }
    Top = level->ParentField;
    return name;
}

// The record's object for the top field, or null if the slot is empty. Callers treat a missing
// object as a null value on reading and skip the write on writing.
TDBObject* TData::AttributeObject(const void* RecBuf, const TFieldDesc& Field, String& Name) const
{
    const TFieldDesc* top = nullptr;
    Name = AttributeFullName(Field, top);
    return top ? static_cast<TDBObject*>(Slot(RecBuf, *top)) : nullptr;
}

// ---- null flags ---------------------------------------------------------------------------------

bool TData::GetNull(int FieldNo, void* RecBuf)
{
    const TFieldDesc& field = Desc(FieldNo);
    // A nested field has no flag of its own in the record; its object answers, and no object means
    // null.
    if (field.HasParent()) {
        String name;
        TDBObject* object = AttributeObject(RecBuf, field, name);
        return !object || object->GetAttributeIsNull(name);
    }
    uint8_t* flag = FlagOf(RecBuf, FieldNo);
    if (*flag && IsBlobFieldType(field.DataType)) {
        // Data written into the blob directly counts as a value.
        auto* blob = static_cast<TBlob*>(Slot(RecBuf, field));
        // The correction is stored in the buffer, so asking for null can change the record. That
        // is why the record comes in as a non-const pointer and reading methods cast const away.
        if (blob && blob->Size() > 0) {
            *flag = 0;
            return false;
        }
    }
    return *flag != 0;
}

void TData::SetNull(int FieldNo, void* RecBuf, bool Value)
{
    const TFieldDesc& field = Desc(FieldNo);
    if (field.HasParent()) {
        String name;
        if (TDBObject* object = AttributeObject(RecBuf, field, name))
            object->SetAttributeValue(name, nullptr);
        return;
    }
    *FlagOf(RecBuf, FieldNo) = Value ? 1 : 0;
    // The blob has to be emptied along with the flag. If its data stayed, the next GetNull would
    // find a size above 0 and turn the field back into one with a value.
    if (Value && IsBlobFieldType(field.DataType))
        if (auto* blob = static_cast<TBlob*>(Slot(RecBuf, field)))
            blob->Clear();
}

// ---- values -------------------------------------------------------------------------------------

void TData::GetField(int FieldNo, const void* RecBuf, void* Dest, bool& IsBlank)
{
    // A null Dest asks merely whether the field is blank. For a blank plain or by-reference field
    // Dest is left untouched, so callers must look at IsBlank first; blank blobs and variants of
    // stored fields still go on to be read.
    const TFieldDesc& field = Desc(FieldNo);
    IsBlank = GetNull(FieldNo, const_cast<void*>(RecBuf));
    if (!Dest)
        return;
    // A blank calculated field's place may still point at an object of an earlier opening.
    if (IsBlank && (!IsComplexFieldType(field.DataType) || IsByReference(field.DataType) ||
                    field.FieldDescKind == fdkCalculated))
        return;
    if (field.HasParent()) {
        String name;
        TDBObject* object = AttributeObject(RecBuf, field, name);
        bool is_null = true, temporary = false;
        void* value = object ? object->GetAttributeValue(name, is_null, temporary) : nullptr;
        // The object hands out a pointer to the bare value, outside the record. A copy of the
        // descriptor without parent and offset lets GetFieldData treat it as a field of its own. A
        // temporary value belongs to this method and is freed after the copy.
        if (value) {
            TFieldDesc place;
            place.Assign(field);
            place.Offset = 0;
            place.ParentField = nullptr;
            GetFieldData(place, value, Dest);
            if (temporary)
                Marshal::FreeHGlobal(value);
        }
    } else {
        GetFieldData(field, static_cast<const uint8_t*>(RecBuf) + field.Offset, Dest);
    }
    // Trailing blanks are cut according to the matching switch, one for fixed and one for variable
    // length. Texts held by reference are not trimmed here.
    if (field.DataType == dtString || field.DataType == dtWideString) {
        if ((field.Fixed && TrimFixedChar) || (!field.Fixed && TrimVarChar)) {
            if (field.DataType == dtString)
                TrimTrailingBlanksA(static_cast<char*>(Dest), -1);
            else
                TrimTrailingBlanksW(Dest, -1);
        }
    }
}

// Converts from the form in the record to the form the caller gets, which differs for some types:
// dates change format, 32-bit unsigned numbers grow to 8 bytes, and values held by pointer are
// copied out. Dest has to be large enough for the converted form.
void TData::GetFieldData(const TFieldDesc& Field, const void* FieldBuf, void* Dest)
{
    const auto* in = static_cast<const uint8_t*>(FieldBuf);
    auto* out = static_cast<uint8_t*>(Dest);
    const bool eol = IsTextCode(Field.DataType) && NeedConvertEOL();
    switch (Field.DataType) {
    case dtString: {
        // Conversion may lengthen the text, but the result stays within Length characters plus the
        // zero, so added CRs can push the end of the text out.
        if (eol) {
            CopyWithCrLf<char>(in, out, Field.Length);
            return;
        }
        // The smaller of the two limits applies, so a place without a zero is not read past its
        // end. The zero is written behind the text, and Dest needs n + 1 bytes.
        const int n = LengthZ<char>(in, std::min<int>(Field.Length, Field.Size));
        std::memcpy(out, in, size_t(n));
        out[n] = 0;
        return;
    }
    case dtDate: GetDateFromBuf(in, Field, out, dfDate); return;
    case dtTime: GetDateFromBuf(in, Field, out, dfTime); return;
    case dtDateTime: GetDateFromBuf(in, Field, out, dfMSecs); return;
    // Dest must be a constructed Variant, since it is assigned to rather than filled with bytes.
    // An empty slot gives an empty Variant.
    case dtVariant: {
        void* object;
        std::memcpy(&object, in, sizeof object);
        *static_cast<core::Variant*>(Dest) = object ? static_cast<TVariantObject*>(object)->Value() : core::Variant();
        return;
    }
    case dtExtString: case dtExtWideString: {
        const uint8_t* text;
        std::memcpy(&text, in, sizeof text);
        // GetField returns before this point for a blank field, so a null pointer here means that
        // the flag and the slot disagree.
        if (!text)
            Fail(u"Assertion failure");
        if (Field.DataType == dtExtString) {
            if (eol)
                return CopyWithCrLf<char>(text, out, Field.Length);
            const int n = LengthZ<char>(text, Field.Length);
            std::memcpy(out, text, size_t(n));
            out[n] = 0;
        } else {
            if (eol)
                return CopyWithCrLf<char16_t>(text, out, Field.Length);
            const int n = LengthZ<char16_t>(text, Field.Length);
            std::memcpy(out, text, size_t(n) * 2);
            out[2 * n] = out[2 * n + 1] = 0;
        }
        return;
    }
    case dtExtVarBytes: {
        const uint8_t* bytes;
        std::memcpy(&bytes, in, sizeof bytes);
        if (!bytes)
            Fail(u"Assertion failure");
        uint16_t length;
        std::memcpy(&length, bytes, 2);
        // A value set by reference may be longer than the caller's buffer, which holds Length bytes.
        length = std::min(length, Field.Length);
        // The clipped length goes out, so the prefix agrees with the bytes that follow: of a
        // 10-byte value in a field of Length 8 the caller gets 8 and the first eight bytes.
        std::memcpy(out, &length, 2);
        std::memcpy(out + 2, bytes + 2, length);
        return;
    }
    case dtUInt32: {
        uint32_t value;
        std::memcpy(&value, in, 4);
        // The caller gets 8 bytes although the record holds 4, so a buffer sized by the field's
        // Size would be too small.
        const uint64_t wide = value;
        std::memcpy(out, &wide, 8);
        return;
    }
    case dtWideString: {
        if (eol)
            return CopyWithCrLf<char16_t>(in, out, Field.Length);
        // Size counts bytes and Length counts characters, hence the division by 2.
        const int n = LengthZ<char16_t>(in, std::min<int>(Field.Length, Field.Size / 2));
        std::memcpy(out, in, size_t(n) * 2);
        out[2 * n] = out[2 * n + 1] = 0;
        return;
    }
    case dtFMTBCD:
        std::memcpy(out, in, sizeof(core::Bcd));
        return;
    default:
        // The bytes go out as they lie in the record. For a blob field these are the slot's
        // pointer, not the blob's content.
        std::memcpy(out, in, Field.Size);
    }
}

// A null Source stores a null, and so does an empty text while EnableEmptyStrings is off. A nested
// value is passed to its object, which keeps track of its own nulls; with no object there the call
// does nothing.
void TData::PutField(int FieldNo, void* RecBuf, const void* Source)
{
    const TFieldDesc& field = Desc(FieldNo);
    bool empty = !Source;
    if (!empty && !EnableEmptyStrings && IsTextCode(field.DataType)) {
        const bool wide = field.DataType == dtWideString || field.DataType == dtExtWideString;
        // A limit of 1 looks at just the first unit, which is enough to tell an empty text and
        // needs no aligned pointer.
        empty = wide ? LengthZ<char16_t>(static_cast<const uint8_t*>(Source), 1) == 0
                     : *static_cast<const char*>(Source) == 0;
    }
    if (empty) {
        SetNull(FieldNo, RecBuf, true);
        return;
    }
    if (field.HasParent()) {
        String name;
        if (TDBObject* object = AttributeObject(RecBuf, field, name))
            object->SetAttributeValue(name, Source);
        return;
    }
    // The flag is cleared after the value is in place, so an error while storing leaves the
    // field's null state as it was.
    PutFieldData(field, static_cast<uint8_t*>(RecBuf) + field.Offset, Source);
    *FlagOf(RecBuf, FieldNo) = 0;
}

void TData::PutFieldData(const TFieldDesc& Field, void* FieldBuf, const void* Source)
{
    auto* out = static_cast<uint8_t*>(FieldBuf);
    const auto* in = static_cast<const uint8_t*>(Source);
    switch (Field.DataType) {
    case dtString: {
        // One byte is kept for the zero: a Size of 11 takes 10 characters, and longer text is cut.
        // A Size of 0 writes nothing at all.
        const int n = Field.Size > 0 ? LengthZ<char>(in, Field.Size - 1) : 0;
        std::memcpy(out, in, size_t(n));
        if (Field.Size > 0)
            out[n] = 0;
        return;
    }
    case dtFloat: {
        double value;
        std::memcpy(&value, in, 8);
        value = RoundToScale(value, Field.Scale);
        std::memcpy(out, &value, 8);
        return;
    }
    case dtDate: PutDateToBuf(out, Field, in, dfDate); return;
    case dtTime: PutDateToBuf(out, Field, in, dfTime); return;
    case dtDateTime: PutDateToBuf(out, Field, in, dfMSecs); return;
    case dtVariant: {
        if (Field.FieldDescKind == fdkCalculated) {
            // Whatever the place holds may be another place's object, copied with its buffer.
            TVariantObject*& kept = FCalcVariants[out];
            if (!kept)
                kept = new TVariantObject;
            // The pointer is written even when the object exists already, and whatever it replaces
            // is not freed, since the map owns these objects and frees them on closing.
            std::memcpy(out, &kept, sizeof kept);
            kept->SetValue(*static_cast<const core::Variant*>(Source));
            return;
        }
        void* object;
        std::memcpy(&object, out, sizeof object);
        // A stored field owns its object through the slot. An empty slot gets one at its first
        // value and later values reuse it, so the slot must be either zero or valid before the
        // call.
        if (!object) {
            object = new TVariantObject;
            std::memcpy(out, &object, sizeof object);
        }
        static_cast<TVariantObject*>(object)->SetValue(*static_cast<const core::Variant*>(Source));
        return;
    }
    case dtExtString: case dtExtWideString: {
        void* old;
        std::memcpy(&old, out, sizeof old);
        // The old buffer is given back before the new text is copied, so Source must not point
        // into the field's own former text.
        StringHeap->DisposeBuf(old);
        void* copy = Field.DataType == dtExtString ? StringHeap->AllocStr(reinterpret_cast<const char*>(in))
                                                   : StringHeap->AllocWideStr(in);
        std::memcpy(out, &copy, sizeof copy);
        return;
    }
    case dtExtVarBytes: {
        void* old;
        std::memcpy(&old, out, sizeof old);
        StringHeap->DisposeBuf(old);
        void* copy = nullptr;
        if (in) {
            uint16_t length;
            std::memcpy(&length, in, 2);
            // The value starts with its 16-bit length, which does not count itself: 5 bytes of
            // data take a 7-byte buffer.
            copy = StringHeap->NewBuf(length + 2);
            std::memcpy(copy, in, size_t(length) + 2);
        }
        std::memcpy(out, &copy, sizeof copy);
        return;
    }
    case dtWideString: {
        // Never past the field's place: at most Size / 2 - 1 units and the zero.
        const int room = std::min<int>(Field.Length, Field.Size / 2 - 1);
        const int n = room > 0 ? LengthZ<char16_t>(in, room) : 0;
        std::memcpy(out, in, size_t(n) * 2);
        if (Field.Size >= 2)
            out[2 * n] = out[2 * n + 1] = 0;
        return;
    }
    default:
        std::memcpy(out, in, Field.Size);
    }
}

// The record keeps dates, times and both together as one 8-byte date-time; Format chooses what the
// caller gets. dfDateTime hands out that double unchanged, dfMSecs gives an 8-byte double of
// milliseconds, and dfDate and dfTime give 4 bytes each. PutDateToBuf goes the opposite way.
void TData::GetDateFromBuf(const void* Buf, const TFieldDesc&, void* Date, TDateFormat Format)
{
    double value;
    std::memcpy(&value, Buf, 8);
    if (Format == dfDateTime) {
        std::memcpy(Date, &value, 8);
        return;
    }
    const core::TimeStamp stamp = core::DateTimeToTimeStamp(value);
    switch (Format) {
    case dfMSecs: {
        const double msecs = double(core::TimeStampToMSecs(stamp));
        std::memcpy(Date, &msecs, 8);
        break;
    }
    case dfTime: std::memcpy(Date, &stamp.Time, 4); break;
    case dfDate: std::memcpy(Date, &stamp.Date, 4); break;
    case dfDateTime: break;
    }
}

void TData::PutDateToBuf(void* Buf, const TFieldDesc&, const void* Date, TDateFormat Format)
{
    double value = 0;
    switch (Format) {
    case dfDateTime:
        std::memcpy(&value, Date, 8);
        break;
    case dfMSecs: {
        double msecs;
        std::memcpy(&msecs, Date, 8);
        // Rounds to the nearest whole millisecond instead of cutting, so 1000.6 is stored as 1001.
        value = StampToDateTime(core::MSecsToTimeStamp(int64_t(std::llround(msecs))));
        break;
    }
    case dfTime: {
        core::TimeStamp stamp;
        std::memcpy(&stamp.Time, Date, 4);
        // A time alone carries no day, but the conversion needs both halves of the stamp, so a
        // fixed day is filled in. The date case fills in a time of 0 for the same reason.
        stamp.Date = core::DateDelta;
        value = StampToDateTime(stamp);
        break;
    }
    case dfDate: {
        core::TimeStamp stamp;
        std::memcpy(&stamp.Date, Date, 4);
        stamp.Time = 0;
        value = StampToDateTime(stamp);
        break;
    }
    }
    std::memcpy(Buf, &value, 8);
}

// ---- complex fields -----------------------------------------------------------------------------

void TData::CreateComplexField(void* RecBuf, int FieldIndex, bool WithBlob)
{
    // FieldIndex starts at 0, unlike the field numbers that go through Desc.
    const TFieldDesc& field = *FFields.Items(FieldIndex);
    switch (field.DataType) {
    case dtBlob: case dtMemo: case dtWideMemo:
        // Without WithBlob the slot is left alone, so a buffer copied from a record keeps pointing
        // at that record's blobs.
        if (WithBlob) {
            auto* blob = new TCompressedBlob(field.DataType == dtWideMemo);
            blob->EnableRollback();
            SetSlot(RecBuf, field, blob);
        }
        break;
    case dtVariant:
        SetSlot(RecBuf, field, new TVariantObject);
        break;
    case dtExtString: case dtExtVarBytes: case dtExtWideString:
        // No buffer is taken until a value is stored; the null tells PutFieldData that there is
        // none yet.
        SetSlot(RecBuf, field, nullptr);
        break;
    default:
        break;
    }
}

// Writes new slots without freeing what was there, so the buffer must be fresh, or a byte copy
// whose pointers are still held elsewhere. Calculated variants are left out because FCalcVariants
// owns them.
void TData::CreateComplexFields(void* RecBuf, bool WithBlob)
{
    for (int i = 0; i < FFields.Count(); ++i)
        if (!FFields.Items(i)->HasParent() && FFields.Items(i)->FieldDescKind != fdkCalculated)
            CreateComplexField(RecBuf, i, WithBlob);
}

// Gives back this record's hold on its objects and buffers, the counterpart of CreateComplexFields
// and AddRefComplexFields. WithBlob must be false when the blobs are still used by another copy of
// the record.
void TData::FreeComplexFields(void* RecBuf, bool WithBlob)
{
    for (int i = 0; i < FFields.Count(); ++i) {
        const TFieldDesc& field = *FFields.Items(i);
        if (field.HasParent() || field.FieldDescKind == fdkCalculated || !IsComplexFieldType(field.DataType))
            continue;
        void* slot = Slot(RecBuf, field);
        switch (field.DataType) {
        case dtBlob: case dtMemo: case dtWideMemo:
            if (WithBlob && slot) {
                auto* blob = static_cast<TSharedObject*>(slot);
                // The count is read before Free, as the object may be gone afterwards. The slot is
                // cleared when this was the last reference, so that it does not point at a freed
                // blob.
                const bool last = blob->RefCount() == 1;
                TSharedObject::Free(blob);
                if (last)
                    SetSlot(RecBuf, field, nullptr);
            }
            break;
        case dtVariant:
            TSharedObject::Free(static_cast<TSharedObject*>(slot));
            break;
        case dtExtString: case dtExtVarBytes: case dtExtWideString:
            // With an empty heap there is no buffer left to give back, so the slot is not
            // followed.
            if (slot && !StringHeap->Empty()) {
                const bool last = TStringHeap::RefCounter(slot) == 101;
                StringHeap->DisposeBuf(slot);
                if (last)
                    SetSlot(RecBuf, field, nullptr);
            }
            break;
        default:
            break;
        }
    }
}

// Gives Dest its own copies of the variants, texts and byte values, so that changing one record
// does not change the other. Blobs cannot be copied this way, and asking for it fails; the blob
// slots of Dest are not touched.
void TData::CopyComplexFields(const void* Source, void* Dest, bool WithBlob)
{
    if (WithBlob)
        Fail(u"Assertion failure");
    for (int i = 0; i < FFields.Count(); ++i) {
        const TFieldDesc& field = *FFields.Items(i);
        // Calculated fields are the dataset's: the store's own records have no place for them.
        if (field.HasParent() || field.FieldDescKind == fdkCalculated || !IsComplexFieldType(field.DataType))
            continue;
        void* from = Slot(Source, field);
        switch (field.DataType) {
        case dtVariant:
            // The value goes into Dest's own object, which CreateComplexFields must have made
            // before. Without one the variant is skipped.
            if (from && Slot(Dest, field))
                static_cast<TVariantObject*>(Slot(Dest, field))->SetValue(static_cast<TVariantObject*>(from)->Value());
            break;
        case dtExtString:
            // Whatever pointer Dest held is replaced without being given back, so its slot should
            // be empty or a borrowed copy at this point.
            SetSlot(Dest, field, from ? StringHeap->AllocStr(static_cast<const char*>(from)) : nullptr);
            break;
        case dtExtWideString:
            SetSlot(Dest, field, from ? StringHeap->AllocWideStr(from) : nullptr);
            break;
        case dtExtVarBytes: {
            void* copy = nullptr;
            if (from) {
                uint16_t length;
                std::memcpy(&length, from, 2);
                copy = StringHeap->NewBuf(length + 2);
                std::memcpy(copy, from, size_t(length) + 2);
            }
            SetSlot(Dest, field, copy);
            break;
        }
        default:
            break;
        }
    }
}

// Used when a record's bytes were copied and both copies are to hold the same objects and buffers.
// Without the extra references the first FreeComplexFields would free values that the other copy
// still points to.
void TData::AddRefComplexFields(void* RecBuf)
{
    for (int i = 0; i < FFields.Count(); ++i) {
        const TFieldDesc& field = *FFields.Items(i);
        if (field.HasParent() || field.FieldDescKind == fdkCalculated || !IsComplexFieldType(field.DataType))
            continue;
        void* slot = Slot(RecBuf, field);
        if (IsByReference(field.DataType)) {
            StringHeap->AddRef(slot);
        } else {
            // Blob and variant slots must have been filled by CreateComplexFields; an empty one
            // fails here rather than being passed over.
            if (!slot)
                Fail(u"Shared object for " + field.Name + u"=nil");
            static_cast<TSharedObject*>(slot)->AddRef();
        }
    }
}

// The pointer still belongs to the record: no reference is added, so the caller must not free it.
// A wrong field type is reported as an ordinary exception, a missing object as a failed assertion.
TSharedObject* TData::GetObject(int FieldNo, const void* RecBuf)
{
    const TFieldDesc& field = Desc(FieldNo);
    if (!IsBlobFieldType(field.DataType))
        throw core::Exception(u"Field is not BLOB");
    void* slot = Slot(RecBuf, field);
    if (!slot)
        Fail(u"Object for field " + field.Name + u"(" + core::IntToStr(FieldNo) + u") = nil");
    return static_cast<TSharedObject*>(slot);
}

// Gives access to the value without copying it. The pointer leads into the record's object, so it
// holds until the field is set again or the record's values are freed. Null stands both for a null
// field and for a missing object.
const core::Variant* TData::VariantValue(int FieldNo, void* RecBuf)
{
    const TFieldDesc& field = Desc(FieldNo);
    CORE_ASSERT(field.DataType == dtVariant && !field.HasParent(), u"Assertion failure");
    if (GetNull(FieldNo, RecBuf))
        return nullptr;
    const auto* object = static_cast<const TVariantObject*>(Slot(RecBuf, field));
    return object ? &object->Value() : nullptr;
}

void TData::SetObject(int FieldNo, void* RecBuf, TSharedObject* Obj)
{
    const TFieldDesc& field = Desc(FieldNo);
    if (!IsBlobFieldType(field.DataType))
        throw core::Exception(u"Field is not BLOB");
    // The null flag is not touched here; GetNull clears it by itself once the blob holds data.
    SetSlot(RecBuf, field, Obj);
}

// ---- variants -----------------------------------------------------------------------------------

namespace {

[[noreturn]] void CannotConvert()
{
    throw core::EConvertError(u"Cannot convert type");
}

// Booleans and currency do not count as integers, so the fields that demand an integer refuse
// them.
bool IsIntegerKind(core::VarType type)
{
    switch (type) {
    case core::varSmallint: case core::varInteger: case core::varShortInt: case core::varByte:
    case core::varWord: case core::varLongWord: case core::varInt64: case core::varUInt64:
        return true;
    default:
        return false;
    }
}

} // namespace

// Reads the value in its stored form, without the line-break conversion of GetField. A null field
// gives a Null variant, as does a nested field whose object is missing or has no value.
void TData::GetFieldAsVariant(int FieldNo, const void* RecBuf, core::Variant& Value)
{
    const TFieldDesc& field = Desc(FieldNo);
    if (GetNull(FieldNo, const_cast<void*>(RecBuf))) {
        Value = core::Variant::Null();
        return;
    }
    const uint8_t* place = static_cast<const uint8_t*>(RecBuf) + field.Offset;
    void* temporary = nullptr;
    if (field.HasParent()) {
        String name;
        TDBObject* object = AttributeObject(RecBuf, field, name);
        bool is_null = true, is_temporary = false;
        void* value = object ? object->GetAttributeValue(name, is_null, is_temporary) : nullptr;
        if (!value) {
            Value = core::Variant::Null();
            return;
        }
        place = static_cast<const uint8_t*>(value);
        if (is_temporary)
            temporary = value;
    }
    // Frees a nested field's temporary value on every way out, including the exception for an
    // unlisted type.
    struct Release {
        void* p;
        ~Release() { Marshal::FreeHGlobal(p); }
    } release{temporary};
    const bool trim = (field.Fixed && TrimFixedChar) || (!field.Fixed && TrimVarChar);
    switch (field.DataType) {
    case dtString: case dtGuid: {
        // The limit is the whole Size, so a text that fills its place without a zero is read in
        // full and no further.
        std::string text(reinterpret_cast<const char*>(place), size_t(LengthZ<char>(place, field.Size)));
        // For "ab" and two blanks the last other character is at 1 and the text is cut from 2. If
        // all are blanks the search gives npos, npos + 1 is 0, and the text becomes empty. GUIDs
        // are not trimmed.
        if (trim && field.DataType == dtString)
            text.erase(text.find_last_not_of(' ') + 1);
        Value = core::Variant::FromAnsiString(core::FromAnsi(text));
        return;
    }
    case dtInt8: Value = int8_t(ReadAt<int8_t>(place)); return;
    case dtInt16: Value = ReadAt<int16_t>(place); return;
    case dtInt32: Value = ReadAt<int32_t>(place); return;
    case dtFloat: case dtCurrency: Value = ReadAt<double>(place); return;
    case dtDate: case dtTime: case dtDateTime: Value = core::Variant::FromDate(ReadAt<double>(place)); return;
    case dtUInt16: Value = ReadAt<uint16_t>(place); return;
    case dtBoolean: Value = ReadAt<uint16_t>(place) != 0; return;
    case dtInt64: Value = ReadAt<int64_t>(place); return;
    case dtMemo: Value = core::Variant::FromAnsiString(core::FromAnsi(static_cast<TBlob*>(Slot(RecBuf, field))->AsAnsiString())); return;
    case dtWideMemo: Value = core::Variant::FromOleStr(static_cast<TBlob*>(Slot(RecBuf, field))->AsWideString()); return;
    case dtVariant: {
        auto* object = ReadAt<TVariantObject*>(place);
        Value = object ? object->Value() : core::Variant();
        return;
    }
    case dtExtString: {
        const auto* text = ReadAt<const uint8_t*>(place);
        // A text held by reference may be longer than the field's Length, so its end is found by
        // its zero and not by a size from the descriptor.
        Value = core::Variant::FromAnsiString(core::FromAnsi(std::string_view(reinterpret_cast<const char*>(text),
                                                                             size_t(LengthZ<char>(text, INT32_MAX)))));
        return;
    }
    case dtBytes:
        Value = core::Variant::Bytes(place, place + field.Length);
        return;
    case dtVarBytes: {
        // The 16-bit length in front gives the number of data bytes; dtBytes above has no such
        // prefix and takes its full Length.
        const uint16_t length = ReadAt<uint16_t>(place);
        Value = core::Variant::Bytes(place + 2, place + 2 + length);
        return;
    }
    case dtExtVarBytes: {
        const auto* bytes = ReadAt<const uint8_t*>(place);
        const uint16_t length = ReadAt<uint16_t>(bytes);
        Value = core::Variant::Bytes(bytes + 2, bytes + 2 + length);
        return;
    }
    case dtUInt32: Value = ReadAt<uint32_t>(place); return;
    case dtWideString: case dtExtWideString: {
        const uint8_t* text = field.DataType == dtWideString ? place : ReadAt<const uint8_t*>(place);
        const int limit = field.DataType == dtWideString ? field.Size / 2 : INT32_MAX;
        String units(size_t(LengthZ<char16_t>(text, limit)), u'\0');
        std::memcpy(units.data(), text, units.size() * 2);
        if (field.DataType == dtWideString && trim)
            Value = units.substr(0, units.find_last_not_of(u' ') + 1);  // npos + 1: all blanks, empty
        else
            Value = core::Variant::FromOleStr(units);
        return;
    }
    // The record holds the amount as a 64-bit integer in ten-thousandths: 123450 stands for
    // 12.345.
    case dtBCD: Value = core::Currency::FromRaw(ReadAt<int64_t>(place)); return;
    case dtFMTBCD: Value = ReadAt<core::Bcd>(place); return;
    case dtSQLTimeStamp: Value = ReadAt<core::SQLTimeStamp>(place); return;
    default:
        // dtBlob ends up here too: of the blob types just the two memo types can be turned into a
        // variant.
        throw core::EConvertError(u"Cannot convert type " + core::IntToStr(field.DataType));
    }
}

// Stores a variant under conversion rules that depend on the field type, some strict and some
// lenient. The null flag is cleared as the last step, so a value that cannot be converted throws
// and leaves the flag as it was.
void TData::PutFieldAsVariant(int FieldNo, void* RecBuf, const core::Variant& Value)
{
    const TFieldDesc& field = Desc(FieldNo);
    // Empty and Null variants both store a null. The test comes before the one for a parent, so a
    // nested field can be set to null here but not to a value.
    if (Value.IsEmpty() || Value.IsNull()) {
        SetNull(FieldNo, RecBuf, true);
        return;
    }
    if (field.HasParent())
        Fail(u"Assertion failure");
    uint8_t* place = static_cast<uint8_t*>(RecBuf) + field.Offset;
    const core::VarType type = Value.VarType();
    const bool integer = IsIntegerKind(type);
    auto rounded = [&](double v) { return RoundToScale(v, field.Scale); };
    switch (field.DataType) {
    case dtString: case dtGuid: {
        const std::string text = core::ToAnsi(Value.AsString());
        const size_t n = field.Size > 0 ? std::min(text.size(), size_t(field.Size - 1)) : 0;
        std::memcpy(place, text.data(), n);
        if (field.Size > 0)
            place[n] = 0;
        break;
    }
    case dtInt8:
        // The width follows the descriptor's Size, 1 or 2 bytes, and any other Size fails.
        // GetFieldAsVariant reads a single byte in either case.
        if (field.Size == 1)
            WriteAt(place, int8_t(Value.AsInteger()));
        else if (field.Size == 2)
            WriteAt(place, int16_t(Value.AsInteger()));
        else
            Fail(u"Assertion failure");
        break;
    case dtInt16:
        if (!integer)
            CannotConvert();
        WriteAt(place, int16_t(Value.AsInt64()));
        break;
    case dtInt32:
        // Accepts more than the 16-bit case above: floating and currency values are converted, and
        // a text is parsed as a whole number.
        if (integer || type == core::varSingle || type == core::varDouble || type == core::varCurrency)
            WriteAt(place, Value.AsInteger());
        else if (Value.IsString())
            WriteAt(place, core::StrToInt(Value.AsString()));
        else
            CannotConvert();
        break;
    case dtFloat: case dtCurrency:
        // Integers have no fraction and skip the rounding; floating values and parsed texts are
        // rounded to the field's Scale.
        if (integer)
            WriteAt(place, Value.AsDouble());
        else if (type == core::varSingle || type == core::varDouble || type == core::varCurrency)
            WriteAt(place, rounded(Value.AsDouble()));
        else if (Value.IsString())
            WriteAt(place, rounded(core::StrToFloat(Value.AsString())));
        else
            CannotConvert();
        break;
    case dtDate: case dtTime: case dtDateTime: {
        const double date = Value.AsDateTime();
        // dfDateTime stores the double unchanged for all three types, so a time part given to a
        // dtDate field stays in the record.
        PutDateToBuf(place, field, &date, dfDateTime);
        break;
    }
    case dtUInt16:
        if (!integer)
            CannotConvert();
        WriteAt(place, uint16_t(Value.AsInt64()));
        break;
    case dtBoolean:
        if (type != core::varBoolean)
            CannotConvert();
        WriteAt(place, uint16_t(Value.AsBoolean() ? 1 : 0));
        break;
    case dtInt64:
        // Asks for exactly this type: a variant holding a 32-bit integer is refused although its
        // value would fit.
        if (type != core::varInt64)
            CannotConvert();
        WriteAt(place, Value.AsInt64());
        break;
    case dtBlob: case dtMemo:
        // The content of the existing blob is replaced, not the object, so other holders of the
        // same blob see the new text. The record must already have its blob.
        static_cast<TBlob*>(GetObject(FieldNo, RecBuf))->SetAsAnsiString(core::ToAnsi(Value.AsString()));
        break;
    case dtWideMemo:
        static_cast<TBlob*>(GetObject(FieldNo, RecBuf))->SetAsWideString(Value.AsString());
        break;
    case dtVariant: {
        auto* object = ReadAt<TVariantObject*>(place);
        if (!object) {
            object = new TVariantObject;
            WriteAt(place, object);
        }
        object->SetValue(Value);
        break;
    }
    case dtExtString: {
        const std::string text = core::ToAnsi(Value.AsString());
        // The text is converted before the old buffer is given back, so a failing conversion
        // leaves the former value in place.
        StringHeap->DisposeBuf(ReadAt<void*>(place));
        WriteAt(place, StringHeap->AllocStr(text.c_str(), false, int(text.size())));
        break;
    }
    case dtBytes: case dtVarBytes: case dtExtVarBytes: {
        if (type != (core::varArray | core::varByte))
            Fail(u"Invalid VType");
        const core::Variant::Bytes bytes = Value.AsBytes();
        // A fixed field needs exactly Length bytes and a variable one takes up to Length. The
        // by-reference kind gets a new buffer of the value's own size plus 2 for the length.
        if (field.DataType == dtBytes) {
            if (bytes.size() != field.Length)
                Fail(u"Invalid data size");
            std::memcpy(place, bytes.data(), bytes.size());
        } else if (field.DataType == dtVarBytes) {
            if (bytes.size() > field.Length)
                Fail(u"Invalid data size");
            WriteAt(place, uint16_t(bytes.size()));
            std::memcpy(place + 2, bytes.data(), bytes.size());
        } else {
            StringHeap->DisposeBuf(ReadAt<void*>(place));
            auto* buffer = static_cast<uint8_t*>(StringHeap->NewBuf(int(bytes.size()) + 2));
            WriteAt(buffer, uint16_t(bytes.size()));
            std::memcpy(buffer + 2, bytes.data(), bytes.size());
            WriteAt(place, buffer);
        }
        break;
    }
    case dtUInt32:
        if (type != core::varLongWord)
            CannotConvert();
        WriteAt(place, uint32_t(Value.AsInt64()));
        break;
    case dtWideString: {
        const String text = Value.AsString();
        // Size / 2 - 1 leaves one unit for the zero: a Size of 12 takes 5 characters.
        const size_t n = field.Size >= 2 ? std::min(text.size(), size_t(field.Size / 2 - 1)) : 0;
        std::memcpy(place, text.data(), n * 2);
        if (field.Size >= 2)
            WriteAt(place + 2 * n, char16_t(0));
        break;
    }
    case dtExtWideString: {
        const String text = Value.AsString();
        StringHeap->DisposeBuf(ReadAt<void*>(place));
        WriteAt(place, StringHeap->AllocWideStr(text.c_str(), false, int(text.size())));
        break;
    }
    case dtBCD:
        WriteAt(place, Value.AsCurrency().Raw());
        break;
    case dtFMTBCD:
        WriteAt(place, core::StrToBcd(Value.AsString()));
        break;
    case dtSQLTimeStamp:
        WriteAt(place, Value.AsSQLTimeStamp());
        break;
    default:
        CannotConvert();
    }
    *FlagOf(RecBuf, FieldNo) = 0;
}

// Hands out a pointer to a value in a form that can be compared or copied directly. DataType may
// come back different from the field's own, since by-reference texts are reported as plain ones.
// When NativeBuffer is false the caller owns the result and frees it with Marshal::FreeHGlobal;
// otherwise it points into storage that is not the caller's.
void* TData::GetFieldBuf(const void* RecBuf, const TFieldDesc& FieldDesc, int& DataType, bool& IsBlank,
                         bool& NativeBuffer)
{
    NativeBuffer = true;
    DataType = FieldDesc.DataType;
    const int field_no = FieldDesc.FieldNo;
    uint8_t* place = const_cast<uint8_t*>(static_cast<const uint8_t*>(RecBuf)) + FieldDesc.Offset;
    if (FieldDesc.HasParent()) {
        String name;
        TDBObject* object = AttributeObject(RecBuf, FieldDesc, name);
        bool temporary = false;
        IsBlank = true;
        void* value = object ? object->GetAttributeValue(name, IsBlank, temporary) : nullptr;
        NativeBuffer = !temporary;
        return value;
    }
    // For a blank field the place itself is returned with IsBlank set; what it holds is not a
    // value.
    IsBlank = GetNull(field_no, const_cast<void*>(RecBuf));
    if (IsBlank)
        return place;
    auto temporary = [&](size_t size) {
        NativeBuffer = false;
        return static_cast<uint8_t*>(Marshal::AllocHGlobal(size));
    };
    switch (FieldDesc.DataType) {
    case dtDate: case dtTime: case dtDateTime: {
        uint8_t* copy = temporary(8);
        std::memcpy(copy, place, 8);
        return copy;
    }
    case dtExtString:
        DataType = dtString;
        return ReadAt<void*>(place);
    case dtBytes: {
        // The copy gets the 16-bit length in front, the layout of variable bytes, while DataType
        // stays dtBytes.
        uint8_t* copy = temporary(size_t(FieldDesc.Length) + 2);
        WriteAt(copy, uint16_t(FieldDesc.Length));
        std::memcpy(copy + 2, place, FieldDesc.Length);
        return copy;
    }
    case dtExtVarBytes:
        return ReadAt<void*>(place);
    case dtExtWideString:
        DataType = dtWideString;
        return ReadAt<void*>(place);
    case dtBCD: {
        uint8_t* copy = temporary(8);
        // The stored integer counts ten-thousandths, so 123450 is handed out as the double 12.345.
        WriteAt(copy, double(ReadAt<int64_t>(place)) / 10000);
        return copy;
    }
    case dtBlob: case dtMemo: case dtWideMemo: {
        // A UTF-16 text is handed out as one, so that it compares as the text it is; its zero ends
        // it also after an odd byte.
        const bool wide = static_cast<TBlob*>(GetObject(field_no, RecBuf))->IsUnicode();
        DataType = wide ? dtWideString : dtString;
        // The last argument asks for the stored bytes, without conversion to ANSI. It must match
        // the one given to ReadBlob, or the size and the data would not agree.
        const int size = GetBlobSize(field_no, const_cast<void*>(RecBuf), false, true);
        // A zero unit needs two bytes, and an odd size needs one more. With 5 bytes of data, bytes
        // 4 and 5 form a half-filled unit, and bytes 6 and 7 make the zero that ends the text.
        const size_t ends = wide ? 3 : 1;
        uint8_t* copy = temporary(size_t(size) + ends);
        try {
            ReadBlob(field_no, RecBuf, 0, size, copy, false, true);
        } catch (...) {
            Marshal::FreeHGlobal(copy);
            throw;
        }
        std::memset(copy + size, 0, ends);
        return copy;
    }
    default:
        return place;
    }
}

// ---- blob access --------------------------------------------------------------------------------

namespace {

// Shows a blob's rollback copy while it lives.
struct RollbackView {
    TBlob* blob;
    bool on;
    // `on` is set only if this view did the switching, so a view made while the rollback copy is
    // already shown does not switch it off when it ends.
    RollbackView(TBlob* b, bool fromRollback) : blob(b), on(fromRollback && !b->UseRollback())
    {
        if (on)
            blob->SetUseRollback(true);
    }
    ~RollbackView()
    {
        if (on)
            blob->SetUseRollback(false);
    }
};

} // namespace

// For a UTF-16 blob read without TrueUnicode, Position, Count and the result are measured in the
// ANSI form of the text, so callers see one consistent measure whatever the storage. In the other
// cases they are plain byte positions of the stored data.
int TData::ReadBlob(int FieldNo, const void* RecBuf, int Position, int Count, void* Dest, bool FromRollback,
                    bool TrueUnicode)
{
    auto* blob = static_cast<TBlob*>(GetObject(FieldNo, RecBuf));
    RollbackView view(blob, FromRollback);
    if (!blob->IsUnicode() || TrueUnicode)
        return int(blob->Read(uint32_t(Position), uint32_t(Count), Dest));
    // The bytes of Count characters from Position, converted, and never more than Count bytes out.
    const int total = blob->GetSizeAnsi();
    if (Position > total)
        return 0;
    // A Count of 0 means up to the end, so Dest must then have room for all that is left.
    const int end = Count == 0 ? total : std::min(total, Position + Count);
    // Turns ANSI positions into byte positions in the UTF-16 data. Where each character is one
    // ANSI byte, Position 2 and Count 3 in a text of 10 give end 5, from 4 and to 10, which is
    // three units.
    const int from = blob->GetData()->TranslatePosition(Position);
    const int to = blob->GetData()->TranslatePosition(end);
    String units(size_t(to - from) / 2, u'\0');
    blob->Read(uint32_t(from), uint32_t(to - from), units.data());
    const std::string ansi = core::ToAnsi(units);
    const size_t n = Count == 0 ? ansi.size() : std::min(ansi.size(), size_t(Count));
    std::memcpy(Dest, ansi.data(), n);
    return int(n);
}

void TData::WriteBlob(int FieldNo, void* RecBuf, int Position, int Count, const void* Source, bool TrueUnicode)
{
    auto* blob = static_cast<TBlob*>(GetObject(FieldNo, RecBuf));
    // Has to come before the change, so that CancelRecord can bring the former content back.
    blob->EnableRollback();
    if (!blob->IsUnicode() || TrueUnicode) {
        blob->Write(uint32_t(Position), uint32_t(Count), Source);
    } else {
        const String units = core::FromAnsi(std::string_view(static_cast<const char*>(Source), size_t(Count)));
        // A position beyond the end is pulled back to it, so the text is appended there and leaves
        // no gap.
        const int at = blob->GetData()->TranslatePosition(std::min(Position, blob->GetSizeAnsi()));
        blob->Write(uint32_t(at), uint32_t(units.size() * 2), units.data());
    }
    *FlagOf(RecBuf, FieldNo) = 0;
}

void TData::TruncateBlob(int FieldNo, void* RecBuf, int Size, bool TrueUnicode)
{
    auto* blob = static_cast<TBlob*>(GetObject(FieldNo, RecBuf));
    blob->EnableRollback();
    // Size is in ANSI measure for a UTF-16 blob and is translated into bytes, so that the cut
    // falls where the caller's count says.
    const int bytes = blob->IsUnicode() && !TrueUnicode ? blob->GetData()->TranslatePosition(Size) : Size;
    blob->Truncate(uint32_t(bytes));
    // A blob cut to nothing counts as null. Other sizes leave the flag alone.
    if (Size == 0)
        *FlagOf(RecBuf, FieldNo) = 1;
}

int TData::GetBlobSize(int FieldNo, void* RecBuf, bool FromRollback, bool TrueUnicode)
{
    if (GetNull(FieldNo, RecBuf))
        return 0;
    auto* blob = static_cast<TBlob*>(GetObject(FieldNo, RecBuf));
    RollbackView view(blob, FromRollback);
    // The measure matches the one ReadBlob uses under the same TrueUnicode, so the result can be
    // passed to it as Count.
    return blob->IsUnicode() && !TrueUnicode ? blob->GetSizeAnsi() : int(blob->Size());
}

void TData::SetBlobSize(int FieldNo, void* RecBuf, int NewSize, bool FromRollback, bool TrueUnicode)
{
    *FlagOf(RecBuf, FieldNo) = 0;
    // The flag is cleared whatever the size, so a new size of 0 leaves an empty value here, while
    // TruncateBlob with 0 makes the field null.
    auto* blob = static_cast<TBlob*>(GetObject(FieldNo, RecBuf));
    RollbackView view(blob, FromRollback);
    if (!blob->IsUnicode() || TrueUnicode) {
        blob->SetSize(uint32_t(NewSize));
        return;
    }
    const int current = blob->GetSizeAnsi();
    // Each missing character adds one 2-byte unit: going from 4 to 7 characters adds 6 bytes.
    // Shrinking translates the new end into bytes first, and an equal size changes nothing.
    if (NewSize > current)
        blob->SetSize(blob->Size() + uint32_t(NewSize - current) * 2);
    else if (NewSize < current)
        blob->Truncate(uint32_t(blob->GetData()->TranslatePosition(NewSize)));
}

// ---- editing ------------------------------------------------------------------------------------

void TData::AppendBlankRecord()
{
    // The buffer is freed on both paths, so AppendRecord may take over the values in it but must
    // not keep the buffer itself.
    void* buffer = AllocRecBuf();
    try {
        InitRecord(buffer);
        AppendRecord(buffer);
    } catch (...) {
        FreeRecBuf(buffer);
        throw;
    }
    FreeRecBuf(buffer);
}

// Puts a separate copy of the variants, texts and byte values into the stored record, so that it
// and RecBuf no longer share them during the edit. The blobs stay shared; their own rollback
// copies cover a cancelled edit.
void TData::EditRecord(void* RecBuf)
{
    void* stored = AllocRecBuf();
    try {
        GetCursorRecord(stored);
        // The order counts: the cursor record's bytes brought its pointers along, and new slots
        // must cover them before the copy. Otherwise the variants would be written into the
        // objects that are still shared.
        CreateComplexFields(stored, false);
        CopyComplexFields(RecBuf, stored, false);
        PutEditedRecord(stored);
    } catch (...) {
        FreeRecBuf(stored);
        throw;
    }
    FreeRecBuf(stored);
}

// Stores the edited record, commits its blobs and frees the former variants and by-reference
// values. An update that raised before the record was stored leaves the blobs uncommitted, so the
// edit can go on or be cancelled.
void TData::PostRecord(void* RecBuf)
{
    void* old = AllocRecBuf();
    // The update's statement may free the dataset that owns this store: the copy is then freed
    // without it.
    const ListenerWalk alive(m_frames);
    // If this count has changed after an error, the record was already replaced when the error
    // came, and the work must be finished rather than left.
    const unsigned put = m_records_put;
    const unsigned closes = m_closes;
    std::exception_ptr late;
    try {
        // Taken before the update, because afterwards nothing else points to the values that the
        // record held until then.
        GetCursorRecord(old);
        try {
            UpdateRecord(RecBuf);
        } catch (...) {
            // Stored, and a later step (the filter's decision on the record) raised: the blobs are
            // committed as for a post that ended, since the record holds them now. A handler that
            // closed this store took the record and the buffer's values with it.
            if (alive.OwnerGone() || m_records_put == put || m_closes != closes)
                throw;
            late = std::current_exception();
        }
        for (int i = 0; i < FFields.Count(); ++i) {
            const TFieldDesc& field = *FFields.Items(i);
            if (!field.HasParent() && IsBlobFieldType(field.DataType))
                if (auto* blob = static_cast<TBlob*>(Slot(RecBuf, field)))
                    blob->Commit();
        }
        // Blobs are left out: the stored record goes on using the same blob objects.
        FreeComplexFields(old, false);
    } catch (...) {
        // With the store destroyed, its members and descriptors can no longer be used. The
        // buffer's memory is freed directly, and the values it points to are not followed.
        if (alive.OwnerGone()) {
            Marshal::FreeHGlobal(old);
        } else {
            // Once the record took the buffer's values, its former ones are this copy's alone.
            if (m_records_put != put)
                FreeComplexFields(old, false);
            FreeRecBuf(old);
        }
        throw;
    }
    FreeRecBuf(old);
    // The error is passed on after the blobs are committed and the old values freed, so the caller
    // learns of it although the record is stored.
    if (late)
        std::rethrow_exception(late);
}

// Undoes an edit in RecBuf: the blobs, shared with the stored record, return to their former
// content and stay, while the buffer's own variants, texts and byte values are freed. The buffer
// itself remains the caller's.
void TData::CancelRecord(void* RecBuf)
{
    for (int i = 0; i < FFields.Count(); ++i) {
        const TFieldDesc& field = *FFields.Items(i);
        if (!field.HasParent() && IsBlobFieldType(field.DataType))
            if (auto* blob = static_cast<TBlob*>(Slot(RecBuf, field)))
                blob->Cancel();
    }
    FreeComplexFields(RecBuf, false);
}

// Orders by the bookmarks' Order. A missing bookmark sorts behind any existing one, so a null
// first argument gives 1 and a null second one -1; two nulls are equal.
int TData::CompareBookmarks(TRecBookmark* Bookmark1, TRecBookmark* Bookmark2)
{
    if (!Bookmark1 && !Bookmark2)
        return 0;
    if (!Bookmark1)
        return 1;
    if (!Bookmark2)
        return -1;
    return Bookmark1->Order < Bookmark2->Order ? -1 : Bookmark1->Order > Bookmark2->Order ? 1 : 0;
}

} // namespace data
