// Manual dashboard order: validation, upsert and loading.
#include "cloud_data/dashboard_order.h"

#include <gtest/gtest.h>

#include <limits>

#include "cloud_data/test_library.h"

namespace tavrenlok::cloud_data {
namespace {

using testing::count;
using testing::exec;
using testing::TempLibrary;

// Every bad request must fail with the same text and leave the table empty. The four cases are
// ASCII space and tab, an ideographic space (U+3000), infinity and NaN.
TEST(DashboardOrderTest, RefusesBlankIdsAndEndlessOrders) {
  TempLibrary lib;
  auto db = lib.open();
  ASSERT_TRUE(db);
  const double inf = std::numeric_limits<double>::infinity();
  DashboardOrderRequest bad[] = {{" \t", "b", 1}, {"d", "\u3000", 1}, {"d", "b", inf},
                                 {"d", "b", std::numeric_limits<double>::quiet_NaN()}};
  for (const auto& r : bad) {
    auto answer = upsert_dashboard_order(**db, r);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), "Invalid dashboard order row");
  }
  // The lock is taken only after every upsert has returned, because upsert_dashboard_order takes
  // the same connection lock itself.
  auto conn = (*db)->connection.lock();
  EXPECT_EQ(count(**conn, "SELECT COUNT(*) FROM dashboard_bookmark_order"), 0);
}

TEST(DashboardOrderTest, UpsertReplacesAndLoadReadsFloats) {
  TempLibrary lib;
  auto db = lib.open();
  ASSERT_TRUE(db);
  // The second b1 request replaces 1.5 with 0.5. " d" is a different dashboard from "d" because
  // ids are stored untrimmed. The "e" row checks that load_dashboard_order returns only the rows
  // of the dashboard asked for.
  for (const auto& r : {DashboardOrderRequest{"d", "b1", 1.5}, DashboardOrderRequest{"d", "b1", 0.5},
                        DashboardOrderRequest{"d", "b2", 3}, DashboardOrderRequest{" d", "b3", -2.25},
                        DashboardOrderRequest{"e", "b1", 9}}) {
    auto answer = upsert_dashboard_order(**db, r);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->text, "null");
  }
  auto conn = (*db)->connection.lock();
  auto orders = load_dashboard_order(**conn, "d");
  ASSERT_TRUE(orders);
  EXPECT_EQ(*orders, (DashboardSortOrders{{"b1", 0.5}, {"b2", 3.0}}));
  EXPECT_EQ(*load_dashboard_order(**conn, " d"), (DashboardSortOrders{{"b3", -2.25}}));
  // A dashboard with no rows loads as an empty map.
  EXPECT_TRUE(load_dashboard_order(**conn, "none")->empty());
  // An integer stored by another writer reads as a float; text is an error.
  exec(**conn, "INSERT INTO dashboard_bookmark_order VALUES ('i','b',4)");
  EXPECT_EQ(*load_dashboard_order(**conn, "i"), (DashboardSortOrders{{"b", 4.0}}));
  exec(**conn, "INSERT INTO dashboard_bookmark_order VALUES ('t','b','high')");
  auto text = load_dashboard_order(**conn, "t");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "Invalid column type Text at index: 1, name: sort_order");
}

TEST(DashboardOrderTest, RequestDecode) {
  // A decoded request is rendered as "dashboard|bookmark|order" through std::to_string, which
  // prints six decimals; a failure is rendered as its error text.
  auto decode = [](const char* text) -> std::string {
    auto doc = json::parse_strict(text);
    auto r = DashboardOrderRequest::decode(*doc, doc->value);
    if (!r) return r.error().text();
    return r->dashboard_id + "|" + r->bookmark_id + "|" + std::to_string(r->sort_order);
  };
  EXPECT_EQ(decode(R"({"dashboardId":"d","bookmarkId":"b","sortOrder":3})"), "d|b|3.000000");
  EXPECT_EQ(decode(R"({"dashboardId":"d","bookmarkId":"b","sortOrder":-0.5,"x":1})"), "d|b|-0.500000");
  EXPECT_EQ(decode(R"({"dashboardId":"d","bookmarkId":"b","sortOrder":"3"})"),
            "invalid type: string \"3\", expected f64");
  EXPECT_EQ(decode(R"({"dashboardId":"d","bookmarkId":"b"})"), "missing field `sortOrder`");
  // A repeated member is reported as an error rather than letting the last value win.
  EXPECT_EQ(decode(R"({"dashboardId":"d","dashboardId":"e","bookmarkId":"b","sortOrder":1})"),
            "duplicate field `dashboardId`");
}

}  // namespace
}  // namespace tavrenlok::cloud_data
