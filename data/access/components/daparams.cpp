// Parameters with value objects, and their collection.
#include "data/access/components/daparams.h"

#include "core/codepage.h"
#include "core/datetime.h"
#include "core/exception.h"
#include "core/stream.h"
#include "data/dataset/field.h"

namespace data {

namespace {

// The types a stream or a stream-persistent object can be loaded into.
bool IsLoadableBlobType(TFieldType type)
{
    // The two provider types pass here, but LoadFromStream goes on to ask IsObjectDataType, which
    // accepts only the first two and ftWideMemo in this class.
    return type == ftBlob || type == ftMemo || type == ftOraBlob || type == ftOraClob || type == ftWideMemo;
}

} // namespace

// ---- TDAParam ----

TDAParam::TDAParam(core::Collection* collection) : TParam(collection)
{
    SetBound(true);
}

TDAParam::~TDAParam()
{
    FreeObject();
}

void TDAParam::SetParamObject(TSharedObject* Value)
{
    // The new reference first, so that setting the object already held keeps it alive.
    if (Value)
        Value->AddRef();
    FreeObject();
    // FreeObject has left the pointer null by now. A null Value therefore ends with no object, and
    // the raw value stays as it was; any other object puts a placeholder text in the raw value,
    // which is what the framework's own null test sees.
    FParamObject = Value;
    if (Value)
        SetRawValue(Variant(u"Object"));
}

// Decides whether SetDataType frees and makes objects, while IsBlobDataType decides whether the
// accessors go through Blob(). The two sets are equal here but are asked separately, so a type can
// have an object that is no blob.
bool TDAParam::IsObjectDataType(TFieldType DataType) const
{
    return DataType == ftBlob || DataType == ftMemo || DataType == ftWideMemo;
}

bool TDAParam::IsBlobDataType(TFieldType DataType) const
{
    return DataType == ftBlob || DataType == ftMemo || DataType == ftWideMemo;
}

void TDAParam::SetDataType(TFieldType Value)
{
    // Setting the type it already has keeps the object, its data and the subtype. SetAsBlob on an
    // ftBlob parameter thus refills the blob it holds.
    if (Value == DataType())
        return;
    // The old type is asked before it changes. An object held under a type that is not an object
    // type is left alone here, and CreateObject asserts if the new type wants one; AsBlobRef and
    // AsMemoRef set the platform type only for that reason.
    if (IsObjectDataType(DataType()))
        FreeObject();
    // The type must be in place before CreateObject, which reads DataType() to choose the object.
    TParam::SetDataType(Value);
    FSubDataType = 0;
    if (IsObjectDataType(Value))
        CreateObject();
}

void TDAParam::CreateObject()
{
    CORE_ASSERT(FParamObject == nullptr, u"The parameter holds a value object already");
    if (!IsBlobDataType(DataType()))
        return;
    auto* blob = new TBlob(false);
    if (DataType() == ftWideMemo)
        blob->SetIsUnicode(true);
    // Stored without AddRef, unlike in SetParamObject: the reference a new object starts with is
    // the one the parameter holds.
    FParamObject = blob;
}

void TDAParam::FreeObject()
{
    // The member is emptied before the reference is given up, so nothing that runs during the
    // release can reach the object through this parameter.
    TSharedObject* object = FParamObject;
    FParamObject = nullptr;
    TSharedObject::Free(object);
}

void TDAParam::Clear()
{
    // The blob is emptied in place and stays held, so parameters that share it see it empty too.
    if (TBlob* blob = Blob())
        blob->Clear();
    else
        TParam::Clear();
}

bool TDAParam::IsNull() const
{
    // A blob of no bytes counts as null, so an empty text written to a memo reads back as null.
    if (TBlob* blob = Blob())
        return blob->Size() == 0;
    return TParam::IsNull();
}

Variant TDAParam::Value() const
{
    // A blob gives its text here for ftBlob as well; AsBytes is the way to its bytes.
    if (TBlob* blob = Blob())
        return Variant(blob->AsString());
    return TParam::Value();
}

// The result refers either to the parameter's own raw value or to Copy, so it is good only while
// both live and the parameter is not changed.
const Variant& TDAParam::ValueRef(Variant& Copy) const
{
    if (!Blob())
        return RawValue();
    Copy = Value();
    return Copy;
}

void TDAParam::SetValue(const Variant& Value)
{
    TBlob* blob = Blob();
    if (!blob) {
        TParam::SetValue(Value);
        return;
    }
    // The mask strips the array flag and leaves the element type: an array of bytes goes in as
    // bytes, while an array of another element type, like a number or a date, goes in as its text.
    if (Value.IsNull() || Value.IsEmpty())
        blob->Clear();
    else if (Value.IsArray() && (Value.VarType() & core::varTypeMask) == core::varByte)
        blob->SetAsBytes(Value.AsBytes());
    else
        blob->SetAsString(Value.AsString());
    SetBound(true);
}

String TDAParam::AsString() const { return AsWideString(); }
// SetText and SetAsString both end in the virtual SetAsWideString, so an override of that one
// receives text from all three.
void TDAParam::SetAsString(StringView Value) { SetAsWideString(Value); }
void TDAParam::SetText(StringView Value) { SetAsString(Value); }

String TDAParam::AsAnsiString() const
{
    if (TBlob* blob = Blob())
        return IsNull() ? String() : core::FromAnsi(blob->AsAnsiString());
    // There is no blob on this path, so the framework's null test is enough. An ftDateTime value
    // loses its time of day, and the trip through ANSI and back leaves only characters the code
    // page can hold.
    if ((DataType() == ftDate || DataType() == ftDateTime) && !TParam::IsNull()) {
        const core::DateTimeFormatSettings& settings = core::DefaultDateTimeFormatSettings();
        return core::FromAnsi(core::ToAnsi(core::FormatDateTime(settings.ShortDateFormat, AsDateTime(), settings)));
    }
    return TParam::AsAnsiString();
}

void TDAParam::SetAsAnsiString(StringView Value)
{
    if (TBlob* blob = Blob()) {
        blob->SetAsAnsiString(core::ToAnsi(Value));
        SetBound(true);
    } else if (DataType() == ftWideString || DataType() == ftFixedWideChar) {
        // Wide types take the text as it came, without a conversion that could lose characters.
        SetAsWideString(Value);
    } else {
        TParam::SetAsAnsiString(Value);
    }
}

String TDAParam::AsWideString() const
{
    if (TBlob* blob = Blob())
        return IsNull() ? String() : blob->AsWideString();
    // The framework's text readers lead to AsString, which comes back here.
    return TParam::AsString();
}

void TDAParam::SetAsWideString(StringView Value)
{
    if (TBlob* blob = Blob()) {
        blob->SetAsWideString(String(Value));
        SetBound(true);
    } else {
        TParam::SetAsWideString(Value);
    }
}

Variant::Bytes TDAParam::AsBytes() const
{
    if (TBlob* blob = Blob())
        return IsNull() ? Variant::Bytes() : blob->AsBytes();
    return TParam::AsBytes();
}

void TDAParam::SetAsBytes(const Variant::Bytes& Value)
{
    if (TBlob* blob = Blob()) {
        blob->SetAsBytes(Value);
        SetBound(true);
    } else {
        TParam::SetAsBytes(Value);
    }
}

// The type is set first because that is what makes the blob. The assertion covers an ftBlob
// parameter whose object was set to null by SetAsBlobRef: SetDataType then returns early and makes
// none.
void TDAParam::SetAsBlob(const Variant::Bytes& Value)
{
    SetDataType(ftBlob);
    TBlob* blob = Blob();
    CORE_ASSERT(blob != nullptr, DataTypeNotSupported);
    blob->SetAsBytes(Value);
    SetBound(true);
}

void TDAParam::SetAsMemo(StringView Value)
{
    // An ftWideMemo parameter changes type here, so its Unicode blob is released and a new one
    // without the Unicode flag takes its place.
    SetDataType(ftMemo);
    TBlob* blob = Blob();
    CORE_ASSERT(blob != nullptr, DataTypeNotSupported);
    blob->SetAsString(String(Value));
    SetBound(true);
}

// A parameter that has a type keeps it, so an ftMemo one returns its memo blob. The caller gets no
// reference of its own and must add one to keep the blob.
TBlob* TDAParam::AsBlobRef()
{
    if (DataType() == ftUnknown) {
        // An object set on an untyped parameter is kept, not replaced.
        if (FParamObject)
            SetPlatformDataType(ftBlob);
        else
            SetDataType(ftBlob);
    }
    return Blob();
}

void TDAParam::SetAsBlobRef(TBlob* Value)
{
    // SetParamObject lets the old object go.
    SetPlatformDataType(ftBlob);
    // Setting only the platform type beforehand avoids making a blob just to drop it, and leaves
    // the subtype alone.
    SetParamObject(Value);
}

TBlob* TDAParam::AsMemoRef()
{
    if (DataType() == ftUnknown) {
        // A held object that is no blob still turns the type into ftMemo, but Blob() then returns
        // null.
        if (auto* held = dynamic_cast<TBlob*>(FParamObject))
            SetPlatformDataType(held->IsUnicode() ? ftWideMemo : ftMemo);
        else if (FParamObject)
            SetPlatformDataType(ftMemo);
        else
            SetDataType(ftMemo);
    }
    return Blob();
}

void TDAParam::SetAsMemoRef(TBlob* Value)
{
    SetPlatformDataType(Value && Value->IsUnicode() ? ftWideMemo : ftMemo);
    SetParamObject(Value);
}

// In this class ftCursor is not an object type, so SetDataType makes no cursor: the result is null
// until SetParamObject supplies one or a descendant creates it.
TCRCursor* TDAParam::GetAsCursor()
{
    if (DataType() == ftUnknown)
        SetDataType(ftCursor);
    return DataType() == ftCursor ? dynamic_cast<TCRCursor*>(FParamObject) : nullptr;
}

void TDAParam::AssignFieldValue(TField* Field, const Variant& Value)
{
    if (!Field)
        return;
    // Fixed-length text fields carry ftFixedChar and ftFixedWideChar themselves.
    TFieldType type = Field->DataType();
    // A memo field of size 4000 becomes ftString and gets no blob; one of size 0 or 255 stays
    // ftMemo and does.
    if (type == ftMemo && Field->Size() > 255)
        type = ftString;  // a long text column shown as a memo
    else if (type == ftWideMemo && Field->Size() > 255)
        type = ftWideString;
    SetDataType(type);
    if (Value.IsNull() || Value.IsEmpty())
        Clear();
    else
        SetValue(Value);
}

void TDAParam::LoadFromStream(core::Stream& Stream, TFieldType BlobType)
{
    if (!IsLoadableBlobType(BlobType))
        throw core::Exception(DataTypeNotSupported);
    // Checked before the type changes, so that a type without an object leaves the parameter as it was.
    CORE_ASSERT(IsObjectDataType(BlobType), DataTypeNotSupported);
    SetDataType(BlobType);
    TBlob* blob = Blob();
    CORE_ASSERT(blob != nullptr, DataTypeNotSupported);
    // The whole stream is loaded wherever it stood, so it must be able to seek.
    Stream.SetPosition(0);
    blob->LoadFromStream(Stream);
}

void TDAParam::LoadFromFile(const String& FileName, TFieldType BlobType)
{
    core::FileStream stream(FileName, core::fmOpenRead | core::fmShareDenyWrite);
    LoadFromStream(stream, BlobType);
}

void TDAParam::SetBlobData(const void* Buffer, int Size)
{
    // A null buffer is accepted only together with size 0, which gives an empty blob.
    CORE_ASSERT(Size >= 0 && (Buffer != nullptr || Size == 0), u"Invalid blob data");
    const auto* bytes = static_cast<const uint8_t*>(Buffer);
    SetAsBlob(Size ? Variant::Bytes(bytes, bytes + Size) : Variant::Bytes());
}

// The text ends at its first zero byte, so data that may contain zeros needs the overload with a
// size.
void TDAParam::SetBlobData(const char* Buffer)
{
    SetDataType(ftBlob);
    TBlob* blob = Blob();
    CORE_ASSERT(blob != nullptr, DataTypeNotSupported);
    // The bytes as they are: an ANSI blob keeps ANSI text unconverted.
    blob->SetAsAnsiString(Buffer ? AnsiString(Buffer) : AnsiString());
    SetBound(true);
}

void TDAParam::AssignField(TField* Field)
{
    if (!Field)
        return;
    AssignFieldValue(Field, Field->Value());
    SetName(Field->FieldName());
}

// A plain TParam's value goes into this parameter's blob through SetValue. Between two TDAParams
// just the raw value is copied here, and Assign shares the object afterwards. A parameter type
// already known is kept.
void TDAParam::AssignParam(const TParam& Source)
{
    SetDataType(Source.DataType());
    if (Source.TParam::IsNull())
        Clear();
    else if (Blob() && !dynamic_cast<const TDAParam*>(&Source))
        SetValue(Source.Value());
    else
        SetRawValue(Source.TParam::Value());
    SetName(Source.Name());
    if (ParamType() == ptUnknown)
        SetParamType(Source.ParamType());
}

void TDAParam::Assign(const core::Persistent& Source)
{
    if (&Source == this)
        return;
    // The most derived class is tested first, since a TDAParam would also match TParam and lose
    // its object, size and national flag.
    if (auto* param = dynamic_cast<const TDAParam*>(&Source)) {
        AssignParam(*param);
        FSize = param->FSize;
        // SetSize is overridden to write FSize alone, so the framework's size has to be copied by
        // a qualified call.
        TParam::SetSize(param->TParam::Size());
        // This has to follow AssignParam, whose change of type may free the held object and make a
        // new one.
        SetParamObject(param->FParamObject);
        FNational = param->FNational;
    } else if (auto* other = dynamic_cast<const TParam*>(&Source)) {
        AssignParam(*other);
    } else if (auto* field = dynamic_cast<const TField*>(&Source)) {
        AssignField(const_cast<TField*>(field));
    } else if (auto* persist = dynamic_cast<const IStreamPersist*>(&Source)) {
        Assign(*persist);
        return;
    } else {
        core::CollectionItem::Assign(Source);
    }
    Changed(false);
}

void TDAParam::Assign(const core::Strings& Source)
{
    SetAsMemo(Source.Text());
}

void TDAParam::Assign(const IStreamPersist& Source)
{
    // The current type decides how the data is loaded, so an untyped parameter is refused.
    if (!IsLoadableBlobType(DataType()))
        throw core::Exception(DataTypeNotSupported);
    core::MemoryStream stream;
    Source.SaveToStream(stream);
    // Saving leaves the memory stream at its end; LoadFromStream goes back to 0 before it reads.
    LoadFromStream(stream, DataType());
}

bool TDAParam::IsDataTypeStored() const
{
    return (int(DataType()) & 0x7F) <= LastPlatformDataType;
}

bool TDAParam::IsValueStored() const
{
    return Bound() && !Value().IsArray();
}

// The callbacks capture this, so the list must not outlive the parameter. Whether the type is
// stored is settled when the list is built.
std::vector<ui::BinaryProperty> TDAParam::BinaryProperties()
{
    ui::BinaryProperty ext;
    ext.name = u"ExtDataType";
    ext.read = [this](core::Stream& bytes) {
        const int32_t type = bytes.ReadInt32();
        // The range is checked before the cast. SetDataType then also makes the object the type
        // calls for.
        if (type < 0 || type > 0xFF)
            throw core::EReadError(u"Invalid data type " + core::IntToStr(type));
        SetDataType(TFieldType(type));
    };
    ext.write = [this](core::Stream& out) { out.WriteInt32(int32_t(DataType())); };
    ext.stored = !IsDataTypeStored();
    return {std::move(ext)};
}

// ---- TDAParams ----

TDAParams::TDAParams(core::Persistent* Owner)
    : TParams(Owner, [](core::Collection* c) { return new TDAParam(c); })
{
}

namespace {

// False only where the locale comparison would also say the names differ: it upper-cases character
// by character (equal names have equal lengths), and no locale makes two ASCII characters of
// different ASCII case-folds equal.
bool MaySameText(StringView a, StringView b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        Char x = a[i], y = b[i];
        // A pair with a character outside ASCII proves nothing and is left to the locale
        // comparison.
        if (x >= 0x80 || y >= 0x80)
            continue;
        // For "Id" and "ID", d (100) becomes 68 and equals D, so the names may match; "ab" and
        // "ac" end as 66 and 67, which rules them out.
        if (x >= u'a' && x <= u'z')
            x = Char(x - 32);
        if (y >= u'a' && y <= u'z')
            y = Char(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

TDAParam* TDAParams::FindParam(StringView Value) const
{
    const int count = Count();
    for (int i = 0; i < count; ++i) {
        TDAParam* param = Items(i);
        const String& name = param->Name();
        // The tests run from cheap to costly. The first match in collection order wins when names
        // repeat.
        if (MaySameText(name, Value) && (name == Value || core::AnsiSameText(name, Value)))
            return param;
    }
    return nullptr;
}

TDAParam* TDAParams::ParamByName(StringView Value) const
{
    if (TDAParam* param = FindParam(Value))
        return param;
    // Reached only when nothing matched; the framework's lookup then raises its not-found error.
    return static_cast<TDAParam*>(TParams::ParamByName(Value));
}

void TDAParams::DisconnectObjects()
{
    // The objects are disconnected but stay held by their parameters.
    for (int i = 0; i < Count(); ++i)
        if (TSharedObject* object = Items(i)->GetParamObject())
            object->Disconnect();
}

void TDAParams::Update(core::CollectionItem* item)
{
    if (FNeedsUpdateItem)
        TParams::Update(item);
}

} // namespace data
