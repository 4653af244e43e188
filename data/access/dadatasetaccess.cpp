// The service's access to the SQL dataset.
#include "data/access/daservice.h"

namespace data {

// FIXME: reads the SQL dataset once its class exists; until then a service needs an access given.
std::unique_ptr<TDADataSetAccess> MakeDADataSetAccess(TMemDataSet*) { return nullptr; }

} // namespace data
