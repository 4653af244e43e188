// The scripted provider.
#include "data/access/testing/scripted.h"

namespace data::testing {

namespace {

String FaultText(TScriptedFault Fault)
{
    switch (Fault) {
    case sfRefused: return u"Connection refused";
    case sfFatal: return u"Fatal error";
    case sfKeyViolation: return u"Key violation";
    case sfConnectionLost: return u"Connection lost";
    }
    // Reached only for a value that is none of the four faults; the text is then empty.
    return {};
}

} // namespace

EScriptedError::EScriptedError(TScriptedFault Fault) : EDAError(int(Fault), FaultText(Fault)), m_fault(Fault) {}

// The call is logged before it can fail, so a failed call is in the log too. After three calls,
// FailCall(2, ...) plans a fault for call 5. A planned fault goes before a refusal and does not
// use one up.
void TScriptedServer::Call(StringView Who, StringView What)
{
    Note(Who, What);
    ++m_calls;
    auto planned = m_faults.find(m_calls);
    if (planned != m_faults.end()) {
        // Copied first, as the erase makes the iterator invalid.
        TScriptedFault fault = planned->second;
        m_faults.erase(planned);
        // The index of the entry Note has just added, which is what Failed looks up.
        m_failed.insert(m_log.size() - 1);
        throw EScriptedError(fault);
    }
    if (What == u"connect" && m_refusals > 0) {
        --m_refusals;
        m_failed.insert(m_log.size() - 1);
        throw EScriptedError(sfRefused);
    }
}

TScriptedConnection::TScriptedConnection(std::shared_ptr<TScriptedServer> Server, String Name)
    : m_server(std::move(Server)), m_name(std::move(Name))
{
}

TScriptedConnection::~TScriptedConnection()
{
    // A connection taken over by AssignConnect is not native and is not disconnected here.
    if (FConnected && FNativeConnection) {
        try {
            Disconnect();
        } catch (...) {
            // A planned fault on the way out changes nothing: the object goes.
        }
    }
}

void TScriptedConnection::Execute(StringView What)
{
    try {
        m_server->Call(m_name, What);
    } catch (const EScriptedError& error) {
        // Marked as disconnected before the error loop runs, so that its handlers already see the
        // connection as lost.
        if (error.Fault() == sfConnectionLost)
            FConnected = false;
        bool fail = true;
        ProcessErrorOf(error, fail);
        if (fail)
            throw;
        // The handler cleared the failure: the caller goes on as after a success, but the text is
        // not noted as a transaction step, so uncommitted work stays marked.
        return;
    }
    NoteTransactionStep(What);
}

void TScriptedConnection::NoteStatement(bool AutoCommit)
{
    // A statement with auto-commit does not clear the mark, since work from earlier statements may
    // still be open.
    if (!AutoCommit)
        m_uncommitted = true;
}

void TScriptedConnection::NoteTransactionStep(StringView What)
{
    // Whole texts are compared, so "rollback to savepoint a" does not match and the work stays
    // open.
    if (What == u"commit" || What == u"rollback" || What == u"commit retaining" || What == u"rollback retaining")
        m_uncommitted = false;
}

void TScriptedConnection::JoinDistributedTransaction(TMTSTransaction*) { m_server->Call(m_name, u"join"); }

void TScriptedConnection::LeaveDistributedTransaction(TMTSTransaction*) { m_server->Call(m_name, u"leave"); }

TCRTransactionClass TScriptedConnection::GetTransactionClass() const
{
    return NewOf<TScriptedTransaction, TCRTransaction>;
}

void TScriptedConnection::Connect(StringView ConnectString)
{
    m_server->Call(m_name, u"connect");
    // Set only after the server call, so a refused connect does not mark the connection as
    // connected.
    FConnected = true;
    TCRConnection::Connect(ConnectString);
}

void TScriptedConnection::Disconnect()
{
    // Cleared before the call, so the connection counts as disconnected even if a planned fault
    // raises.
    FConnected = false;
    m_uncommitted = false;
    m_server->Call(m_name, u"disconnect");
}

void TScriptedConnection::AssignConnect(TCRConnection* Source)
{
    m_server->Call(m_name, u"assign connect");
    // A null source leaves this connection disconnected.
    FConnected = Source && Source->GetConnected();
    FNativeConnection = false;
}

bool TScriptedConnection::CheckIsValid()
{
    // A planned fault raises here instead of giving false.
    m_server->Call(m_name, u"check");
    return FConnected;
}

bool TScriptedConnection::SetProp(int Prop, const core::Variant& Value)
{
    bool handled = TCRConnection::SetProp(Prop, Value);
    m_server->Call(m_name, u"prop " + core::IntToStr(Prop) + u"=" + Value.AsString());
    return handled;
}

bool TScriptedConnection::GetProp(int Prop, core::Variant& Value)
{
    if (Prop == PropParamSizeDefault) {
        Value = int32_t(ParamSizeDefault);
        ++ParamSizeDefaultReads;
        return true;
    }
    return TCRConnection::GetProp(Prop, Value);
}

namespace {

// The entries follow the order of the members of Texts. The base class keeps only a reference, so
// the table must outlive every transaction; it is static for that reason.
const TMemberTransaction::Texts kScriptedTexts = {
    u"start", u"commit", u"rollback", u"commit retaining", u"rollback retaining",
    u"savepoint ", u"release savepoint ", u"rollback to savepoint ",
};

} // namespace

TScriptedTransaction::TScriptedTransaction() : TMemberTransaction(kScriptedTexts) {}

bool TScriptedTransaction::SetProp(int Prop, const core::Variant& Value)
{
    bool handled = TCRTransaction::SetProp(Prop, Value);
    // Goes through Run and so through each member's error loop, unlike the connection's own
    // SetProp, which calls the server directly.
    OnMembers(u"transaction prop " + core::IntToStr(Prop) + u"=" + Value.AsString());
    return handled;
}

void TScriptedTransaction::Run(TCRConnection* Member, StringView What)
{
    auto* scripted = dynamic_cast<TScriptedConnection*>(Member);
    CORE_ASSERT(scripted != nullptr, u"");
    scripted->Execute(What);
}

} // namespace data::testing
