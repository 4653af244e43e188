// The master/detail link of the SQL dataset: the data link through which a detail dataset follows
// the current record of its master's data source, and the field pairs the local mode resolves.
#pragma once

#include "data/dataset/datasource.h"
#include "data/storage/encoding.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace data {

class TCustomDADataSet;

struct TMarshalFree {
    void operator()(void* Buffer) const { Marshal::FreeHGlobal(Buffer); }
};

// One resolved field pair of the local mode. The link owns its copy of the master's value, already
// in the detail field's native form: filtering never reads the master's record buffers, which go
// when the master moves or closes, and each value is converted once per master move rather than
// once per detail record.
struct TLocalMDLink {
    bool IsNull = false;  // the master value is null
    std::unique_ptr<void, TMarshalFree> Buffer;
    int32_t BufferType = 0;  // the data type code of the value in Buffer
    int32_t FieldNo = 0;     // 1-based descriptor number in the detail's store
};
using TLocalMDLinks = std::vector<TLocalMDLink>;

// The detail's link to its master source: moves and changes of the master reach the detail's
// MasterRecordChanged, and a post or move of the master first posts the detail's pending edit.
class TDADetailDataLink : public TDetailDataLink {
public:
    explicit TDADetailDataLink(TCustomDADataSet* DataSet);

    TDataSet* GetDetailDataSet() override;

protected:
    // The master opened (or closed: the detail stays as it is).
    void ActiveChanged() override;
    // While the master inserts, an inserted or edited detail record stays open.
    void CheckBrowseMode() override;
    // Field is the master field that changed, or none for a move or a change of the whole set. A
    // changed field refreshes nothing while the detail edits or the master inserts.
    void RecordChanged(TField* Field) override;

private:
    TCustomDADataSet* FDataSet;
};

} // namespace data
