// The scripted provider's command and record set.
#include "data/access/testing/scriptedcommand.h"

// GCC 12 reports a false "may be used uninitialized" inside std::variant when a Variant is assigned
// from a temporary of another kind.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>

namespace data::testing {

// ---- command ------------------------------------------------------------------------------------

void TScriptedCommand::Prepare()
{
    Log.push_back(u"prepare");
    // Decides which state the command falls back to after a failure, a finished statement or a
    // closed cursor.
    m_prepared = true;
    TCRCommand::Prepare();
}

void TScriptedCommand::Unprepare()
{
    Log.push_back(u"unprepare");
    m_prepared = false;
    TCRCommand::Unprepare();
}

// Tells an Execute still on the stack that its command is gone; it finds out through OwnerGone.
TScriptedCommand::~TScriptedCommand() { ListenerWalk::OwnerDestroyed(m_executing); }

// Runs the script's next planned execution: it fails by plan, or sends the text to the server
// through the connection's error loop, and then finishes at once unless NonBlocking is set.
void TScriptedCommand::Execute(int)
{
    Log.push_back(u"execute");
    FExecuting = true;
    m_state = csExecuting;
    // FirstRow and NextRow bound the rows the cursor has read. At zero, the first fetch starts at
    // row 0 and is block 1.
    FirstRow = NextRow = Blocks = 0;
    // Writes to members, so it must not run once a handler has freed the command.
    auto failed = [&] {
        FExecuting = false;
        m_state = m_prepared ? csPrepared : csInactive;
    };
    // Executions are counted from 1 over the command's whole life, so FailExecute 2 fails the
    // second one only. This failure comes before the server call, so it neither appears in the
    // server's log nor passes the error loop.
    if (++m_executions == Script.FailExecute) {
        failed();
        if (AfterExecute)
            AfterExecute(false);
        throw EScriptedError(sfFatal);
    }
    if (auto* connection = dynamic_cast<TScriptedConnection*>(FConnection); connection && ServerCalls) {
        const ListenerWalk alive(m_executing);
        try {
            // Plans the fault for the server's very next call, which is the first statement sent
            // below.
            if (m_executions == Script.LoseConnection)
                connection->Server().FailCall(1, sfFatal);
            if (Script.CountStatements) {
                FStatementsRun = 0;
                // For "a; b;" the first pass takes "a" and moves from to 2, the second takes " b"
                // and moves it to 5, the length of the text, which ends the loop. Two statements
                // have run.
                for (size_t from = 0; from < FSQL.size();) {
                    size_t end = FSQL.find(u';', from);
                    if (end == String::npos)
                        end = FSQL.size();
                    String statement = FSQL.substr(from, end - from);
                    from = end + 1;
                    // For a piece of blanks alone the search gives npos, and the erase then
                    // empties the string, so the piece is skipped.
                    statement.erase(0, statement.find_first_not_of(u" \r\n\t"));
                    if (statement.empty())
                        continue;
                    connection->Execute(u"execute " + statement);
                    // Counted after the call returns, so after a failure FStatementsRun tells how
                    // many statements came before the failing one.
                    ++FStatementsRun;
                }
            } else {
                connection->Execute(u"execute " + FSQL);
            }
            connection->NoteStatement(FAutoCommit);
        } catch (const EFailOver& failOver) {
            // Reconnected: the component runs the statement again, unless a handler of the loss or
            // of the reconnect freed this command with it.
            if (alive.OwnerGone())
                RaiseLoss(failOver);
            // AfterExecute is not called here, as the execution is not over: the statement will be
            // run again.
            failed();
            throw;
        } catch (...) {
            // Freed with its connection by a handler of the loss.
            if (alive.OwnerGone())
                throw;
            failed();
            if (AfterExecute)
                AfterExecute(false);
            throw;
        }
    }
    // A non-blocking command stays in csExecuting until Finish is called.
    if (!NonBlocking)
        Finish();
}

void TScriptedCommand::Finish()
{
    for (const auto& param : FParams) {
        const TParamDirection direction = param->GetParamType();
        if (direction != pdOutput && direction != pdInputOutput && direction != pdResult)
            continue;
        auto output = Script.Outputs.find(param->GetName());
        // An output the script does not name becomes Null, so no value from an earlier execution
        // remains.
        param->SetValue(output == Script.Outputs.end() ? core::Variant::Null() : output->second);
    }
    FExecuting = false;
    // With columns there is a cursor to fetch from; without them the command is done and returns
    // to its state before the execution.
    m_state = !Script.Columns.empty() ? csExecuted : m_prepared ? csPrepared : csInactive;
    // Called before AfterExecute, so that its listener finds the parameters already read.
    if (ReadParams)
        ReadParams();
    if (AfterExecute)
        AfterExecute(true);
}

void TScriptedCommand::CloseCursor()
{
    // Relies on the order of the cursor states: those from csExecuted on count as an open cursor.
    if (m_state >= csExecuted)
        Log.push_back(u"close");
    m_state = m_prepared ? csPrepared : csInactive;
}

String TScriptedCommand::CreateProcCall(StringView Name, bool NeedDescribe, bool)
{
    const String call = u"CALL " + String(Name);
    FUserSQL = FSQL = call;
    if (NeedDescribe) {
        // Only a described call replaces the parameters; otherwise those already set stay.
        FParams.Clear();
        for (const TScriptedProcParam& described : Script.ProcParams) {
            TParamDesc* param = AddParam();
            param->SetName(described.Name);
            param->SetDataType(described.DataType);
            param->SetParamType(described.Direction);
            param->SetSize(described.Size);
        }
    }
    return call;
}

bool TScriptedCommand::GetProp(int Prop, core::Variant& Value)
{
    switch (Prop) {
    case PropRowsProcessed: Value = int32_t(Script.RowsProcessed); return true;
    case PropRowsProcessedKnown: Value = true; return true;
    default: return TCRCommand::GetProp(Prop, Value);
    }
}

// ---- record set ---------------------------------------------------------------------------------

TScriptedRecordSet::~TScriptedRecordSet()
{
    // An exception must not leave a destructor, so a failing Close is handed to the handler
    // instead.
    try {
        Close();
    } catch (...) {
        core::HandleException();
    }
}

void TScriptedRecordSet::TakeCommandType()
{
    FCommandType = Command().Script.Columns.empty() ? ctStatement : ctCursor;
}

void TScriptedRecordSet::DoPrepare()
{
    TCRRecordSet::DoPrepare();
    TakeCommandType();
}

void TScriptedRecordSet::ExecCommand()
{
    // Looked at again on each execution, so columns changed in the script after the prepare still
    // count.
    TakeCommandType();
    TCRRecordSet::ExecCommand();
}

void TScriptedRecordSet::DoInitFields()
{
    // The scripted server reports every column as one of the first table the query names.
    TCRTableInfo* table = TablesInfo() && TablesInfo()->Count() > 0 ? TablesInfo()->Items(0) : nullptr;
    for (const TScriptedColumn& column : Command().Script.Columns) {
        auto field = CreateFieldDesc();
        static_cast<TCRFieldDesc&>(*field).SetTableInfo(table);
        field->Name = column.Name;
        field->ActualName = column.Name;
        field->DataType = column.DataType;
        field->Length = column.Length;
        field->Scale = column.Scale;
        field->ReadOnly = column.ReadOnly;
        switch (column.DataType) {
        // Two bytes a character plus a terminator: length 10 gives 22. The size has 16 bits, so
        // the length must not exceed 32766.
        case dtWideString: field->Size = uint16_t((column.Length + 1) * 2); break;
        case dtString: field->Size = uint16_t(column.Length + 1); break;
        case dtInt64: case dtFloat: case dtDateTime: case dtBCD: field->Size = 8; break;
        // The record keeps the blob object.
        case dtBlob: case dtMemo: case dtWideMemo: field->Size = uint16_t(sizeof(void*)); break;
        default: field->Size = 4; break;
        }
        FFields.Add(std::move(field));
    }
}

// Reads the next block, or the one before FirstRow when going back. With five rows and FFetchRows
// 2, forward fetches read rows 0-1, 2-3 and 4, and the last sets csFetched.
bool TScriptedRecordSet::FetchMore(bool FetchBack)
{
    TScriptedCommand& command = Command();
    const TCursorState state = command.GetCursorState();
    // A forward fetch ends at the last row; a block kept alone can always go back.
    if (state < csExecuted || (!FetchBack && state == csFetched))
        return false;
    const int rows = int(command.Script.Rows.size());
    // At least one row, since a count of zero would look like the end of the rows.
    const int count = std::max(FFetchRows, 1);
    int from, to;
    if (FetchBack) {
        to = command.FirstRow;
        // Cut off at the first row: with FirstRow 1 and a count of 2, only row 0 is read.
        from = std::max(0, to - count);
    } else {
        from = command.NextRow;
        to = std::min(rows, from + count);
    }
    // Also the case of an empty result. Going back leaves the state alone, because rows ahead may
    // still be unread.
    if (from == to) {
        if (!FetchBack)
            command.SetCursorState(csFetched);
        return false;
    }
    bool cancel = false;
    DoBeforeFetch(cancel);
    // Cancelled before the block is counted or the position moves, so a later call reads the same
    // rows.
    if (cancel)
        return false;
    const int block = ++command.Blocks;
    command.Log.push_back((FetchBack ? u"fetch back " : u"fetch ") + core::IntToStr(block));
    // Replaces csFetched when going back from the end, so that forward fetches work again.
    command.SetCursorState(csFetching);
    if (block == command.Script.FailFetchBlock)
        throw EScriptedError(sfFatal);

    {
        TFetchBlock fetched(*this);
        for (int row = from; row < to; ++row) {
            void* buffer = fetched.Add();
            const auto& values = command.Script.Rows[size_t(row)];
            // Values beyond the fields are ignored, and a short row leaves its remaining fields
            // unset here. Field numbers start at 1, hence i + 1.
            for (int i = 0; i < FFields.Count() && i < int(values.size()); ++i)
                PutFieldAsVariant(i + 1, buffer, values[size_t(i)]);
        }
        // The rows are the cursor's once read, as a server's are, also when storing them raises.
        const bool oneBlock = FUniDirectional || FetchesWithoutCache();
        // When only one block is kept, both bounds move with it. After rows 0-1 and 2-3 they are 2
        // and 4; a fetch back reads rows 0-1 and sets them to 0 and 2, so the next forward fetch
        // reads rows 2-3 again. Otherwise FirstRow stays 0 and there is nothing to go back to.
        if (FetchBack) {
            command.FirstRow = from;
            if (oneBlock)
                command.NextRow = to;
        } else {
            command.NextRow = to;
            if (oneBlock)
                command.FirstRow = from;
            if (to == rows)
                command.SetCursorState(csFetched);
        }
        fetched.Store(FetchBack);
    }
    return AfterFetchGoesOn();
}

} // namespace data::testing
