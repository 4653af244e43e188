// What a provider transaction may tell of a transaction it started and did not end itself: it is
// no longer in a transaction (a COMMIT or ROLLBACK run as a statement, or by another object on the
// same server connection, ended it). A provider that can ask its server how it ended says so here;
// without it, such an end is taken as lost and the changes it carried are sent again.
#pragma once

namespace data {

class IUnseenTransactionEnd {
public:
    // Whether the transaction that ended out of this object's sight was committed.
    virtual bool EndedUnseenCommitted() const = 0;

protected:
    ~IUnseenTransactionEnd() = default;
};

} // namespace data
