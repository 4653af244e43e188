// The updater of the SQL dataset: it carries each change of the dataset to the database. INSERT,
// UPDATE and DELETE of the current record, the lock of a record, the refresh of one record and the
// quick refresh of the whole dataset each run in an update component: an internal dataset of the
// connection (one per statement type, made on first use and kept) or a component of the dataset's
// update object. The text comes from the caller, the update object, the dataset's own statement
// lists or the SQL generator, in that order. While cached updates are applied with an update batch
// size above 1, statements are collected into one text with numbered parameter names; an insert
// whose key the database assigns ends the text, and the key is read back once the text has run.
#pragma once

#include "data/access/components/dadataset.h"
#include "data/access/components/sqlgenerator.h"
#include "data/dataset/handlerdoor.h"
#include "data/storage/dsservice.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace data {

class TDADataSetService;

class TDADataSetUpdater : public TDataSetUpdater {
public:
    // Assertion failure for a null owner.
    explicit TDADataSetUpdater(TDataSetService* AOwner);
    ~TDADataSetUpdater() override;

    // ---- overrides of the base updater ----
    bool PerformAppend() override;
    bool PerformDelete() override;
    bool PerformUpdate() override;
    bool IsBatchMode() override;
    bool BatchIsFull() override;
    // Runs the collected batch; the batch is emptied also when it fails.
    void FlushBatch() override;
    // The update transaction as it stands before a handler that may answer for the change runs:
    // which one, whether it runs, which start, and how many statements wait uncommitted in it.
    std::unique_ptr<THandlerMark> MarkBeforeHandler() override;
    // A change a handler answered applied is the update transaction's when the handler's run left
    // uncommitted work there (a statement counted in the start the mark saw, or in one begun during
    // the run), as one whose statements this updater sent there: its rollback makes the change
    // pending again, its commit final. A write committed as it ran (auto-commit), or sent through
    // another connection or transaction, is final as far as the cache knows: nothing is noted.
    void NoteAppliedByHandler(const THandlerMark* Mark) override;

    // ---- own virtual operations, in slot order ----
    // False: every parameter becomes an input parameter and every one counts as returned.
    virtual bool SupportsParamDirection() const { return false; }
    virtual bool NeedReturnParams() const;
    // False: returned values come back in parameters.
    virtual bool ReturnsResultSet() const { return false; }
    virtual bool RefreshNeededAfterDML() const;
    virtual bool HoldConnectionOnInsert() const { return false; }
    virtual bool HoldConnectionOnEdit() const { return false; }
    bool ConnectionHeldForRecord() const;
    virtual bool CanLockAndRefreshTogether();
    virtual bool GetIdentityFieldValue(core::Variant&) { return false; }
    virtual bool UseSavepoints() const { return true; }
    // Savepoint "LOCK_" + the dataset's name in a running update transaction, or a transaction of
    // its own; either way the transaction is held until the lock ends.
    virtual void BeginLock();
    // "OLD_X" names the old value of X unless a field OLD_X exists; a leading digit names a field
    // number (FieldNo, -1 when not a number).
    virtual TField* GetFieldForParam(String& Name, bool& Old, int& FieldNo);
    // The dataset's statement text of the type: a refresh text beginning with WHERE becomes the
    // dataset's statement with that condition; a lock text beginning with FOR gets the refresh text
    // and a carriage return in front of it.
    virtual String GetUserSQL(TStatementType StatementType);
    virtual void PrepareUpdateComponent(TStatementType StatementType);
    virtual void SetUpdateComponentOptions(TStatementType) {}
    // Chooses the component and sets its text; false when the text is empty. ParamsInfo receives the
    // generator's parameter sources when the text was generated.
    virtual bool CheckUpdateComponent(StringView SQL, TStatementTypes StatementTypes, bool Generate,
                                      TDAParamsInfo*& ParamsInfo);
    // Runs the update component's statement. StatementRan (may be empty) is called once it ran,
    // before the component's own handlers, while the dataset lives.
    virtual void ExecuteUpdateComponent(TStatementTypes StatementTypes, const std::function<void()>& StatementRan);
    virtual bool FieldNeedsExtraValue(TFieldDesc*) { return false; }
    virtual void ApplyExtraValue(TFieldDesc*, const core::Variant&) {}
    virtual void PrepareAppend() {}
    // Before an edit: the refresh and, in pessimistic mode, the lock of the record.
    virtual void PrepareEdit();
    virtual void CancelEdit();
    virtual bool PerformLock();
    // Ends a held lock by rolling back; errors are swallowed.
    virtual bool PerformUnlock();
    // The dataset closes its cursor: a lock still held ends as its unlock ends it, unless a statement
    // or a change runs under it (that frame ends it from its copy). False: a handler of the lock's end
    // freed the dataset, this updater with it.
    bool UnlockOnClose();
    // A lock is held and its end is not the application's to make now: the lock's step or a change's
    // frame holds it (FHeldLock), or a change of the record is being sent, which may run in its
    // transaction.
    bool LockInUse() const;
    virtual bool PerformRefreshRecord();
    virtual bool PerformRefreshRecordInUpdate();
    // Reads changed and added rows again (and, with CheckDeleted, drops the rows the server lost).
    virtual void PerformRefreshQuick(bool CheckDeleted);
    virtual String PrepareBatchSQL(StringView SQL) { return String(SQL); }
    virtual bool CompareValues(const core::Variant& V1, const core::Variant& V2);
    virtual bool GetDefaultExpressionValue(StringView, core::Variant&) { return false; }
    // Runs one statement for the current record; false when there was no text to run.
    virtual bool PerformSQL(StringView SQL, TStatementTypes StatementTypes);

    // The first column of the first row of SQL, run in the stCustom component. Nothing calls it yet,
    // so it has no guard: a caller whose hooks may free the dataset (its reports, its open) is to
    // watch it across them as ExecuteUpdateComponent does.
    core::Variant SelectDbValue(StringView OperationName, StringView SQL);

    // ---- properties ----
    core::Component* UpdateQuery() const { return FUpdateQuery; }
    // The updater's own component of a statement type; null before its first use.
    core::Component* UpdateComponent(TStatementType StatementType) const
    {
        return FUpdateComponents[size_t(StatementType)].get();
    }
    bool CheckOnLock() const { return FCheckOnLock; }
    void SetCheckOnLock(bool Value) { FCheckOnLock = Value; }
    // The dataset closes its cursor: its update datasets let go of their prepared statements.
    void UnPrepareUpdateComponents();
    // An apply begins, or a retry collects its run again: statements collected and never sent are
    // not for it.
    void DiscardBatch() override;

protected:
    TCustomDADataSet* FDADataSet;
    TDADataSetService* FDataSetServiceDA;
    TDATransaction* FFixedTransaction = nullptr;
    bool FIsLockTrStart = false;
    std::optional<ComponentWatch> FLockKept;  // FFixedTransaction, while the lock holds it
    // The transaction's provider starts when the lock was taken: the lock holds only in that start.
    uint64_t FLockStart = 0;
    std::array<std::unique_ptr<core::Component>, StatementTypeCount> FUpdateComponents;
    core::Component* FUpdateQuery = nullptr;
    String FBatchSQLs;
    std::unique_ptr<TDAParams> FBatchParams;
    int FBatchStatements = 0;
    // The batch's last statement is an insert whose key the database assigns.
    bool FBatchKeyPending = false;
    // The statements the batch holds (a text of the user's may hold several for one change).
    int FBatchStatementCount = 0;
    // The batch holds a text of the user's.
    bool FBatchUserText = false;
    // While a change of the record is sent (BatchDecision), whether it is collected into the batch or
    // sent alone, as decided when its send began: IsBatchMode answers that.
    bool FBatchDecided = false;
    bool FChangeBatched = false;
    // The update text last counted, and how many statements it holds.
    String FCountedText;
    int FCountedStatements = 1;
    // The text of the statement about to run holds several statements.
    bool FSeveralStatements = false;
    // How many statements that text holds (at least one): a failure after all of them ran leaves the
    // change whole in the database, one after some of them leaves it cut short.
    int FStatementsInText = 1;
    bool FRefreshInUpdate = false;
    bool FCheckOnLock = true;
    // PerformSQL calls under way: a handler of one (its BeforeUpdateExecute, the statement's own, a
    // start or commit of its transaction, its AfterUpdateExecute) may run another statement of this
    // dataset (a lock, a refresh of the record), which chooses its own component and counts its own
    // text; once that one ends, the one under way has its own back.
    int FPerforming = 0;
    // BeforeUpdateExecute handlers of a change being applied from the cache under way: the record
    // holds the values the change's statement is about to send.
    int FChangeUnsent = 0;

    // The frame of an update statement: a handler the statement calls (its auto-commit's hook, the
    // connection's error or lost-connection handler) may free the dataset, this updater and its
    // update components with it, while the statement's own frames still run on the component.
    struct ExecutingStatement {
        core::Component* Component;
        std::unique_ptr<core::Component> Kept;  // the component, when this updater went first
        ExecutingStatement* Outer;              // the statement whose handler runs this one
    };
    ExecutingStatement* FExecuting = nullptr;
    // Hands each running statement's component to the outermost frame on it, which ends last.
    void KeepExecuting(ExecutingStatement* Frame);

    // A lock taken for a change, as the change's frame knows it: a handler may free the dataset,
    // this updater with it, while the lock is held; the lock's transaction outlives both, and the
    // frame ends the lock from this copy.
    struct HeldLock {
        TDATransaction* Transaction = nullptr;
        bool Started = false;  // the lock began the transaction
        bool AutoCommit = false;
        bool Savepoint = false;
        String SavepointName;
        bool Retaining = false;  // multiple transactions: the unlock rolls back retaining
        bool ChangeRan = false;  // the change's own statement ran under the lock
        // The start (or savepoint's stretch) of the lock's transaction that the change's own statement
        // ran in, outside an apply: a handler that rolled it back took the change back with it.
        TUpdateCarrierRef ChangeCarrier;
        uint64_t Start = 0;      // as FLockStart
        // The lock's start still runs, and no end of it is under way (that end is left to its road).
        bool Runs() const;
        // The unlock: what the lock and the change did is taken back.
        void Release() const;
        // After the change ran: a transaction the lock began commits under auto-commit.
        void Keep() const;
        // After a handler freed the dataset: kept when the change ran and the handler just
        // returned, released otherwise.
        void EndAfterFree(const EDataSetFreedInApply& Freed) const;
    };
    HeldLock* FHeldLock = nullptr;  // the frame of the change being performed
    // The frame of the outermost change of the record (InChangeFrame) or of an edit's refresh and
    // lock, outside an apply; null outside them. It knows the dataset's cursor and record as the
    // change began. A handler of an earlier statement of it (the lock's, its transaction's start) that
    // closed the dataset, if only to open it again, ended that record; one that moved the dataset to
    // another record left it: PerformSQL stops the next statement there rather than send another
    // record's values.
    class ChangeCursorFrame;
    const ChangeCursorFrame* FChangeCursor = nullptr;
    // Counts a change of the record being sent outside an apply on the dataset (FSendingChange).
    class SendingCount;
    // Holds the batch decision of a change of the record for as long as it is sent (FChangeBatched).
    class BatchDecision;
    HeldLock CurrentLock() const;
    // The lock, taken from this updater and the change's frame: the caller ends it.
    HeldLock TakeLock();
    // Runs a change (a post's update, a delete) in a frame that holds the lock: a handler that frees
    // the dataset ends the lock from the frame's copy; any other failure unlocks when Unlock.
    template <class Change> void InChangeFrame(bool Unlock, Change&& change);
    // BeginLock with Frame as the frame of the lock, Outer's frame again when the start fails.
    void BeginLockIn(HeldLock& Frame, HeldLock* Outer);
    // FFixedTransaction, unless it went.
    TDATransaction* LockTransaction() const;
    // Starts Transaction for a road that owns what it begins; false when it runs already (nothing
    // begun). A start whose handler raises or frees the dataset (EDataSetFreedInApply) rolls back
    // what it began; one whose handler ended it is refused.
    bool StartOwnedTransaction(TDATransaction& Transaction);

private:
    // The end of a lock after a statement: an unlock when it ran nothing, otherwise the commit of a
    // lock transaction of its own under auto-commit. A change that a handler took back by rolling the
    // lock's transaction back fails (ChangeTakenBackWithLock).
    void EndLock(bool Ran);
    // The key the database gave the inserted record, into the record being applied.
    void ReadIdentityValue();
    // Outside cached updates, a post of the record whose statements were cut short in a transaction
    // that still runs, or that committed, is refused; one whose transaction rolled back goes on.
    void CheckPostNotCutShort();
    // The refresh of the record after its insert or update ran. Outside cached updates, one that
    // fails leaves the post to end as one that wrote its record, and Post raises that failure after.
    void RefreshAfterPost();
    // In an append, once its insert ran: the key the database gave into the record, and noted.
    enum class InsertKey { None, Given, Keyless };
    // IntoRecord false: the dataset left the record being posted (a handler's): the key is noted
    // as read, and nothing is written into the record the dataset is on.
    void ReadInsertKey(InsertKey Key, bool IntoRecord = true);
    // What the append about to call PerformSQL asks of its insert's key, and whether it was read.
    InsertKey FInsertKey = InsertKey::None;
    bool FInsertKeyRead = false;
    // The start (or savepoint's stretch) of a lock's transaction that an append's insert ran in,
    // outside an apply: a handler that rolled it back took the record back with it.
    TUpdateCarrierRef FInsertCarrier;
    // Outside an apply, under a lock: the record being posted as its statement began, and the fields
    // that the post's own steps wrote since (the values its statement handed back, the key the
    // database gave, the refresh after it) with the values they wrote, for a change a handler takes
    // back with the lock's transaction. PerformSQL notes the steps it runs for the post itself, not
    // a handler's statements. Null outside such a post.
    class PostedValues;
    PostedValues* FPostedValues = nullptr;
    // While cached updates are applied: the record being applied, inserted without a key, holds one
    // from the database now, which a rollback of the apply takes back.
    void NoteDatabaseKey();
    // The start of the transaction that a statement of FUpdateQuery runs in now; none while it
    // would run alone under auto-commit.
    TUpdateCarrierRef StatementCarrier() const;
    // The same of Transaction, the one of FUpdateQuery taken before a handler could free it.
    TUpdateCarrierRef StatementCarrier(TDATransaction* Transaction) const;
    // The transaction of FUpdateQuery when a statement of it would run alone under auto-commit.
    TDATransaction* AloneUnderAutoCommit() const;
    // A server without multiple transactions opens one for a statement run without auto-commit: the
    // connection takes it as its own, as the updater's statement does (StatementCarrier). True when
    // Transaction, idle before, runs now.
    bool TakeServerTransaction(TDATransaction& Transaction) const;
    // How many statements Text holds (at least one); the last text asked is remembered.
    int StatementsInText(StringView Text);
    void SetParams(TStatementTypes StatementTypes, TStatementType StatementType, TDAParamsInfo* ParamsInfo);
    // The batch's collected parameters, with their values, in place of Params: those the batch's
    // statement runs with.
    void TakeBatchParams(TDAParams& Params);
    // PerformSQL's guard that gives a statement under way, whose handler runs this one, its own back.
    class OuterStatement;
    // PerformSQL's run of its statement once the component, its text and its parameters are set.
    class StatementRun;
    // The returned row into the record; a lock that checks the row compares instead of copying.
    void CopyRow(TCustomDADataSet& Row, TStatementType StatementType);
    void CopyReturnedParams(TDAParams& Params, TStatementType StatementType);
    void RefreshDeleted(TCustomDADataSet& Rows);
    void RefreshQuickRows(TCustomDADataSet& Rows);
    // The store descriptor of a returned column: "_n" names descriptor n, any other name itself.
    TFieldDesc* ColumnDesc(StringView Name) const;
    // False for a field the dataset does not refresh.
    bool CanRefresh(TFieldDesc* Desc) const;
    void PutRecordValue(TFieldDesc* Desc, void* RecBuf, const core::Variant& Value);
    // The column of the row's current record into the record: a blob by its content, the rest as a
    // variant.
    void PutColumn(TCustomDADataSet& Row, TField* Column, TFieldDesc* Desc, void* RecBuf);
    // Whether the column holds the record's value (a blob compared by its bytes).
    bool SameColumn(TCustomDADataSet& Row, TField* Column, TFieldDesc* Desc, void* RecBuf, bool OldValue);
    // Writes into the record's blob of Desc; outside an edit the write leaves no rollback behind.
    template<class Write>
    void WriteRecordBlob(TFieldDesc* Desc, void* RecBuf, Write&& Body);
    // The store's cached calculated fields of the record, computed again after its values changed.
    void RecalculateCachedFields(void* RecBuf);
    TDAParams& BatchParams();
    TDATransaction* ComponentTransaction(TStatementType StatementType) const;
    String LockSavepointName() const;
};

// Fixed texts.
inline constexpr core::Char UpdateFailed[] = u"Update failed. Found %d records";
inline constexpr core::Char RefreshFailed[] = u"Refresh failed. Found %d records";
inline constexpr core::Char ChangeDroppedBeforeSent[] = u"A change was cancelled during the apply before it was sent";
inline constexpr core::Char PostCutShortOpen[] =
    u"Part of the record's post ran in a transaction still open and the rest did not: roll that transaction "
    u"back to post the record again, or commit it, then cancel the record and refresh the data";
inline constexpr core::Char PostPartlyCommitted[] =
    u"Part of the record's post was committed and the rest was not: cancel the record, then refresh the data "
    u"to see what the database holds";
inline constexpr core::Char ChangeBeingSent[] =
    u"Records of the dataset cannot be posted, deleted or added while a change of it is being sent";
inline constexpr core::Char EditEndWhileChangeSent[] =
    u"The record of the dataset cannot be refreshed or cancelled while a change of it is being sent";
inline constexpr core::Char UnlockWhileChangeSent[] =
    u"The record's lock cannot be ended while it is being taken or a change of the record is being sent";
inline constexpr core::Char RecordLeftOnRoad[] =
    u"A handler moved or refreshed the dataset while a change of its record was being sent: the change was "
    u"stopped before it wrote anything";
inline constexpr core::Char ChangeTakenBackWithLock[] =
    u"The transaction of the record's lock was rolled back after the change ran in it: the change is not in "
    u"the database; post or delete the record again";
inline constexpr core::Char RefreshOfChangeUnderWay[] =
    u"The record whose change is being applied cannot be refreshed before the change is sent";
inline constexpr core::Char RecordChanged[] = u"Record was changed by another user";
inline constexpr core::Char UniqueKeyFieldsRequired[] = u"Unique keyfields required";
inline constexpr core::Char UnknownParamDataType[] = u"Unknown data type of parameter %s";
inline constexpr core::Char NoFieldForParam[] = u"Not found field corresponding parameter %s";
inline constexpr core::Char UpdateCommandNonBlocking[] =
    u"The update command runs without blocking: a change is sent only through a command that waits for its "
    u"statement to end";
inline constexpr core::Char EmptyUpdateObjectSQL[] =
    u"SQL property of InsertObject, ModifyObject, DeleteObject or RefreshObject cannot be empty";

} // namespace data
