// Key search and field queries of the SQL dataset, and the text scans its provider support shares
// with them.
#include "data/access/components/dasearch.h"

#include "data/access/components/commandhold.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/daservice.h"
#include "data/access/components/daupdater.h"
#include "data/access/components/sqlgenerator.h"
#include "data/storage/filter.h"
#include "data/storage/memutils.h"

#include "core/format.h"

namespace data {

// ---- texts --------------------------------------------------------------------------------------

core::Variant VarRecToVariant(const TVarRec& Item, int Index)
{
    const core::Variant& v = Item.Value;
    switch (Item.VType) {
    case vtInteger: return v.AsType(core::varInteger);
    case vtBoolean: return v.AsType(core::varBoolean);
    case vtChar: return core::Variant(core::VarToStr(v).substr(0, 1));
    case vtExtended: return v.AsType(core::varDouble);
    case vtString:
    case vtPChar:
    case vtAnsiString:
    case vtUnicodeString: return core::Variant(core::VarToStr(v));
    case vtPointer:
    case vtObject:
        if (!Item.Pointer)
            return core::Variant();
        break;
    case vtCurrency: return v.AsType(core::varCurrency);
    case vtVariant: return v;
    case vtWideString: return core::Variant::FromOleStr(core::VarToStr(v));
    case vtInt64: return v.AsType(core::varInt64);
    default: break;
    }
    DatabaseErrorFmt(u"Invalid value for field '%s'", core::IntToStr(Index));
}

String NumberQuestionMarks(StringView SQL, TSQLParserClass ParserClass)
{
    std::unique_ptr<TSQLParser> parser = ParserClass(SQL);
    parser->SetOmitBlank(false);
    parser->SetOmitComment(true);
    parser->SetQuotedString(true);
    parser->SetDecSeparator(u".");
    parser->ToBegin();
    String result;
    result.reserve(SQL.size() + 8);
    size_t start = size_t(parser->CurrPos());
    int number = 0;
    while (parser->ToLexem(u"?")) {
        const size_t mark = size_t(parser->CurrPos()) - 1;
        result.append(SQL.substr(start, mark - start));
        result += u':';
        result += core::IntToStr(++number);
        start = size_t(parser->CurrPos());
    }
    if (start < SQL.size())
        result.append(SQL.substr(start));
    return result;
}

bool PlainDefaultLiteral(StringView Expression, TSQLParserClass ParserClass, bool NumericField,
                         core::Char DecimalSeparator, String& Text)
{
    std::unique_ptr<TSQLParser> parser = ParserClass(Expression);
    parser->SetOmitBlank(true);
    parser->SetOmitComment(true);
    parser->SetQuotedString(false);
    parser->SetDecSeparator(u".");
    parser->ToBegin();
    String lexem;
    int open = 0;
    int code = parser->GetNext(lexem);
    while (code != LexemEnd && lexem == u"(") {
        ++open;
        code = parser->GetNext(lexem);
    }
    bool number = false;
    String literal;
    if (code == LexemString || code == LexemNumber) {
        number = code == LexemNumber;
        literal = lexem;
    } else if (code != LexemEnd) {
        // TRUE and FALSE come as names, or as keywords of a dialect that lists them.
        const String lower = core::LowerCase(lexem);
        if ((code != LexemIdent && code <= 0) || (lower != u"true" && lower != u"false"))
            return false;
        literal = lexem;
    }
    int close = 0;
    if (code != LexemEnd) {
        while ((code = parser->GetNext(lexem)) != LexemEnd) {
            if (lexem != u")")
                return false;
            ++close;
        }
    }
    if (close != open)
        return false;
    if ((number || NumericField) && DecimalSeparator != u'.') {
        const size_t dot = literal.find(u'.');
        if (dot != String::npos)
            literal[dot] = DecimalSeparator;
    }
    Text = std::move(literal);
    return true;
}

TOrderFields ScanOrderFields(StringView OrderBy, const std::function<bool(StringView)>& HasField,
                             const std::function<String(int)>& FieldDefName)
{
    TOrderFields result;
    auto append = [](String& List, StringView Name) {
        if (!List.empty())
            List += u';';
        List += Name;
    };
    TBoolParser parser(OrderBy);
    parser.SetDecSeparator(u".");
    parser.ToBegin();
    String lexem;
    String last;
    for (int code = parser.GetNext(lexem); code != LexemEnd; code = parser.GetNext(lexem)) {
        if (code == LexemIdent || code == LexemString) {
            if (core::UpperCase(lexem) == u"DESC") {
                if (!last.empty())
                    append(result.DescFields, last);
            } else if (HasField(lexem)) {
                append(result.Fields, lexem);
                last = lexem;
            }
        } else if (code == LexemNumber) {
            int32_t position = 0;
            if (!core::TryStrToInt(lexem, position))
                continue;
            String name = FieldDefName(position);
            if (name.empty())
                continue;
            append(result.Fields, name);
            last = std::move(name);
        }
    }
    return result;
}

// ---- key search ---------------------------------------------------------------------------------

namespace {

TDADataSetService& ServiceOf(TCustomDADataSet& DataSet)
{
    auto* service = dynamic_cast<TDADataSetService*>(DataSet.DataSetService());
    CORE_ASSERT(service, u"Assertion failure");
    return *service;
}

} // namespace

void TCustomDADataSet::GetCurrentKeys(TFieldArray& KeyFields, Variant& Values)
{
    KeyFields.clear();
    Values = Variant();
    TDADataSetService& service = ServiceOf(*this);
    TFieldDescArray descs;
    service.GetKeyFieldDescs(descs, false);
    RecordBuffer recBuf = nullptr;
    const bool current = GetActiveRecBuf(recBuf);
    auto valueOf = [&](TFieldDesc* Desc) {
        Variant value;
        if (current)
            FIRecordSet->GetFieldAsVariant(Desc->FieldNo, recBuf, value);
        return value;
    };
    bool asArray = descs.size() > 1;
    if (descs.empty()) {
        // No key: the data fields that can be compared stand for it.
        TFieldDescArray data;
        service.GetDataFieldDescs(data, false);
        TDASQLGenerator* generator = service.SQLGenerator();
        for (TCRFieldDesc* desc : data)
            if (!generator->IsBlobDataType(desc->DataType) && !generator->IsObjectDataType(desc->DataType))
                descs.push_back(desc);
        if (descs.empty())
            return;
        asArray = true;
    }
    if (!asArray) {
        KeyFields.push_back(GetField(descs[0]));
        Values = valueOf(descs[0]);
        return;
    }
    Variant::Items items;
    for (TCRFieldDesc* desc : descs) {
        KeyFields.push_back(GetField(desc));
        items.push_back(valueOf(desc));
    }
    Values = Variant::ArrayOf(std::move(items));
}

bool TCustomDADataSet::FindKey(const std::vector<TVarRec>& KeyValues)
{
    if (!CheckBrowseMode())
        return false;  // freed by a handler of the post
    TFieldDescArray descs;
    ServiceOf(*this).GetKeyFieldDescs(descs, false);
    if (descs.empty())
        DatabaseError(u"Key fields required to call FindKey or FindNearest");
    TFieldArray fields;
    Variant values;
    if (descs.size() == 1) {
        fields.push_back(GetField(descs[0]));
        if (!KeyValues.empty())
            values = VarRecToVariant(KeyValues[0], 0);
    } else {
        Variant::Items items;
        for (size_t i = 0; i < descs.size(); ++i) {
            fields.push_back(GetField(descs[i]));
            items.push_back(i < KeyValues.size() ? VarRecToVariant(KeyValues[i], int(i)) : Variant());
        }
        values = Variant::ArrayOf(std::move(items));
    }
    return LocateEx(fields, values, FFindKeyOptions);
}

bool TCustomDADataSet::FindNearest(const std::vector<TVarRec>& KeyValues)
{
    FFindKeyOptions = TLocateExOptions{lxNearest};
    Lifeline alive(*this);  // the search posts a record being edited, whose handlers may free this dataset
    try {
        const bool found = FindKey(KeyValues);
        if (!alive.Gone())
            FFindKeyOptions = {};
        return found;
    } catch (...) {
        if (!alive.Gone())
            FFindKeyOptions = {};
        throw;
    }
}

void TCustomDADataSet::GotoCurrent(TCustomDADataSet* DataSet)
{
    TFieldArray keys;
    Variant values;
    DataSet->GetCurrentKeys(keys, values);
    if (keys.empty()) {
        First();
        return;
    }
    TFieldArray own;
    for (TField* key : keys)
        own.push_back(FieldByName(key->FieldName()));
    String names;
    for (TField* field : own) {
        if (!names.empty())
            names += u';';
        names += field->FieldName();
    }
    Lifeline alive(*this);  // the search posts a record being edited, whose handlers may free this dataset
    if (!Locate(names, values, {}) && !alive.Gone())
        First();
}

// ---- field queries ------------------------------------------------------------------------------

TField* TCustomDADataSet::GetField(TFieldDesc* FieldDesc)
{
    CORE_ASSERT(FieldDesc, u"Assertion failure");
    for (TField* field : FieldList())
        if (field->FieldNo() == FieldDesc->FieldNo)
            return field;
    return nullptr;
}

TFieldDesc* TCustomDADataSet::GetFieldDesc(StringView FieldName)
{
    if (!FIRecordSet)
        throw core::Exception(core::Format(u"Field %s not found", {String(FieldName)}));
    return FIRecordSet->FieldByName(FieldName);
}

int TCustomDADataSet::GetFieldPrecision(StringView FieldName)
{
    const TFieldDesc* desc = GetFieldDesc(FieldName);
    switch (desc->DataType) {
    case dtInt32:
    case dtFloat:
    case dtInt64:
    case dtBCD:
    case dtFMTBCD: return desc->Length;
    default: return 0;
    }
}

int TCustomDADataSet::GetFieldScale(StringView FieldName)
{
    const TFieldDesc* desc = GetFieldDesc(FieldName);
    switch (desc->DataType) {
    case dtInt32:
    case dtFloat:
    case dtInt64:
    case dtBCD:
    case dtFMTBCD: return desc->Scale;
    default: return 0;
    }
}

TSharedObject* TCustomDADataSet::GetFieldObject(TFieldDesc* FieldDesc)
{
    RecordBuffer recBuf = nullptr;
    if (!GetActiveRecBuf(recBuf))
        return nullptr;
    CORE_ASSERT(FIRecordSet, u"Assertion failure");
    const uint16_t type = FieldDesc->DataType;
    // The by-reference strings keep a string-heap buffer in their slot, no object.
    if (!FIRecordSet->IsComplexFieldType(type) || type == dtExtString || type == dtExtVarBytes ||
        type == dtExtWideString)
        DatabaseError(u"Field is not BLOB");
    return FIRecordSet->GetObject(FieldDesc->FieldNo, recBuf);
}

TSharedObject* TCustomDADataSet::GetFieldObject(TField* Field)
{
    return GetFieldObject(TMemDataSet::GetFieldDesc(Field));
}

TSharedObject* TCustomDADataSet::GetFieldObject(StringView FieldName)
{
    return GetFieldObject(GetFieldDesc(FieldName));
}

void TCustomDADataSet::AssignFieldValue(TDAParam* Param, TField* Field, bool Old)
{
    if (Param->IsObjectDataType(Field->DataType())) {
        Param->SetDataType(Field->DataType());
        Param->SetParamObject(GetFieldObject(Field));
    } else {
        Param->AssignFieldValue(Field, Old ? Field->OldValue() : Field->Value());
    }
    if (TFieldDesc* desc = TMemDataSet::GetFieldDesc(Field)) {
        Param->SetSubDataType(desc->SubDataType);
        if (auto* crDesc = dynamic_cast<TCRFieldDesc*>(desc))
            Param->SetNational(crDesc->IsNational());
        Param->SetSize(desc->Length);
    }
}

void TCustomDADataSet::AssignFieldDescValue(TDAParam* Param, TFieldDesc* FieldDesc)
{
    const TFieldType type = FieldTypeOfDataType(FieldDesc->DataType);
    CORE_ASSERT(Param->IsObjectDataType(type), u"This overload should be used only for object fields");
    Param->SetDataType(type);
    Param->SetParamObject(GetFieldObject(FieldDesc));
}

// ---- default values -----------------------------------------------------------------------------

void TCustomDADataSet::ApplyDefaultValues()
{
    const TSQLParserClass parserClass = FICommand ? FICommand->GetParserClass() : NewParser<TSQLParser>;
    const String separator = platform::DecimalSeparator();
    const core::Char decimal = separator.empty() ? u'.' : separator[0];
    String expressions;
    std::vector<TField*> pending;
    auto* updater = dynamic_cast<TDADataSetUpdater*>(DataSetService() ? DataSetService()->Updater() : nullptr);
    for (TField* field : FieldList()) {
        const String& expression = field->DefaultExpression();
        if (expression.empty())
            continue;
        String literal;
        Variant value;
        if (PlainDefaultLiteral(expression, parserClass, dynamic_cast<TNumericField*>(field) != nullptr, decimal,
                                literal)) {
            if (dynamic_cast<TLargeintField*>(field))
                field->SetAsString(literal);
            else
                field->SetAsVariant(Variant(literal));
        } else if (updater && updater->GetDefaultExpressionValue(expression, value)) {
            field->SetAsVariant(value);
        } else {
            if (!expressions.empty())
                expressions += u", ";
            expressions += expression;
            pending.push_back(field);
        }
    }
    if (pending.empty())
        return;
    CORE_ASSERT(updater, u"Assertion failure");
    const String sql = ServiceOf(*this).SQLGenerator()->GenerateSelectValues(expressions);
    // A change sent through the updater's own command may hold it (an insert's handler begins this
    // one): its text is not written over.
    CommandHold::CheckFree(updater->UpdateComponent(stCustom));
    updater->PrepareUpdateComponent(stCustom);
    auto& component = dynamic_cast<TCustomDADataSet&>(*updater->UpdateComponent(stCustom));
    component.SQL().SetText(sql);
    BeginConnection(true);
    EndConnectionAfter(true, [&] {
        TCustomDAConnection* connection = UsedConnection();
        const bool monitor = MonitorDue();
        uint32_t messageID = 0;
        if (monitor)
            connection->SQLMonitorClass().SQLExecute(this, sql, &component.Params(), u"Select default values",
                                                     messageID, true);
        component.Open();
        if (monitor)
            connection->SQLMonitorClass().SQLExecute(this, sql, &component.Params(), u"Select default values",
                                                     messageID, false);
        try {
            for (size_t i = 0; i < pending.size(); ++i)
                pending[i]->SetAsVariant(component.Fields().Fields(int(i))->Value());
        } catch (...) {
            component.Close();
            throw;
        }
        component.Close();
    });
}

} // namespace data
