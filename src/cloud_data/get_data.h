// The get_data pipeline: one request of the web interface's lists and
// grids turned into one page of record ids with its total, facets, paging
// figures, sort, revision and timings.
//
// It works in three phases: (A) with the connection and then the index
// write lock, it materializes the fields the request needs that the index
// does not hold yet; (B) with the connection alone it loads the dashboard
// order, reads the revision and runs the text search; (C) with the index
// read lock alone it filters, masks, counts, computes facets and orders.
//
// Thread-safety: any number of calls may run at once; they serialise on
// the database's locks, and every lock is released on every path.
#pragma once

#include "cloud_data/canonical_database.h"
#include "common/json.h"
#include "common/result.h"
#include "query_engine/get_data_request.h"

namespace tavrenlok::cloud_data {

using query_engine::GetDataRequest;

// The answer (GetDataResult), written member by member, or an error text.
Result<json::JsonText> get_data(CanonicalDatabase& db, GetDataRequest request);

}  // namespace tavrenlok::cloud_data
