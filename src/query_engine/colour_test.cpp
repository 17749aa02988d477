/*
 * Checks the CIEDE2000 distance against reference pairs and the reading of colour filter values
 * into targets, thresholds and matches. The first test runs every pair in both argument orders and
 * requires agreement within 1e-4, then exact zero for identical colours. The second reads values
 * through colour_filter_value and turns them into thresholds with colour_threshold, so that one
 * expectation covers parsing, the default accuracy and its clamping. It ends by matching hex
 * colours against targets whose thresholds are 20 and 0.
 */
#include "query_engine/colour.h"

#include <gtest/gtest.h>

#include "query_engine/ciede2000.h"

namespace tavrenlok::query_engine {
namespace {

// Several pairs put a' near plus or minus 2.49 with b' crossing 0, which drives the hue wrap and
// the mean-hue branches; the expected distances are given to four decimals.
TEST(Ciede2000, ReproducesThePublishedTestData) {
  struct Pair {
    double l1, a1, b1, l2, a2, b2, de;
  } pairs[] = {
      {50.0000, 2.6772, -79.7751, 50.0000, 0.0000, -82.7485, 2.0425},
      {50.0000, 3.1571, -77.2803, 50.0000, 0.0000, -82.7485, 2.8615},
      {50.0000, 2.8361, -74.0200, 50.0000, 0.0000, -82.7485, 3.4412},
      {50.0000, -1.3802, -84.2814, 50.0000, 0.0000, -82.7485, 1.0000},
      {50.0000, -1.1848, -84.8006, 50.0000, 0.0000, -82.7485, 1.0000},
      {50.0000, -0.9009, -85.5211, 50.0000, 0.0000, -82.7485, 1.0000},
      {50.0000, 0.0000, 0.0000, 50.0000, -1.0000, 2.0000, 2.3669},
      {50.0000, -1.0000, 2.0000, 50.0000, 0.0000, 0.0000, 2.3669},
      {50.0000, 2.4900, -0.0010, 50.0000, -2.4900, 0.0009, 7.1792},
      {50.0000, 2.4900, -0.0010, 50.0000, -2.4900, 0.0010, 7.1792},
      {50.0000, 2.4900, -0.0010, 50.0000, -2.4900, 0.0011, 7.2195},
      {50.0000, 2.4900, -0.0010, 50.0000, -2.4900, 0.0012, 7.2195},
      {50.0000, -0.0010, 2.4900, 50.0000, 0.0009, -2.4900, 4.8045},
      {50.0000, -0.0010, 2.4900, 50.0000, 0.0010, -2.4900, 4.8045},
      {50.0000, -0.0010, 2.4900, 50.0000, 0.0011, -2.4900, 4.7461},
      {50.0000, 2.5000, 0.0000, 50.0000, 0.0000, -2.5000, 4.3065},
      {50.0000, 2.5000, 0.0000, 73.0000, 25.0000, -18.0000, 27.1492},
      {50.0000, 2.5000, 0.0000, 61.0000, -5.0000, 29.0000, 22.8977},
      {50.0000, 2.5000, 0.0000, 56.0000, -27.0000, -3.0000, 31.9030},
      {50.0000, 2.5000, 0.0000, 58.0000, 24.0000, 15.0000, 19.4535},
      {50.0000, 2.5000, 0.0000, 50.0000, 3.1736, 0.5854, 1.0000},
      {50.0000, 2.5000, 0.0000, 50.0000, 3.2972, 0.0000, 1.0000},
      {50.0000, 2.5000, 0.0000, 50.0000, 1.8634, 0.5757, 1.0000},
      {50.0000, 2.5000, 0.0000, 50.0000, 3.2592, 0.3350, 1.0000},
      {60.2574, -34.0099, 36.2677, 60.4626, -34.1751, 39.4387, 1.2644},
      {63.0109, -31.0961, -5.8663, 62.8187, -29.7946, -4.0864, 1.2630},
      {61.2901, 3.7196, -5.3901, 61.4292, 2.2480, -4.9620, 1.8731},
      {35.0831, -44.1164, 3.7933, 35.0232, -40.0716, 1.5901, 1.8645},
      {22.7233, 20.0904, -46.6940, 23.0331, 14.9730, -42.5619, 2.0373},
      {36.4612, 47.8580, 18.3852, 36.2715, 50.5065, 21.2231, 1.4146},
      {90.8027, -2.0831, 1.4410, 91.1528, -1.6435, 0.0447, 1.4441},
      {90.9257, -0.5406, -0.9208, 88.6381, -0.8985, -0.7239, 1.5381},
      {6.7747, -0.2908, -2.4247, 5.8714, -0.0985, -2.2286, 0.6377},
      {2.0776, 0.0795, -1.1350, 0.9033, -0.0636, -0.5514, 0.9082},
  };
  // The swapped call requires the same result from either argument order.
  for (const auto& p : pairs) {
    EXPECT_NEAR(ciede2000(p.l1, p.a1, p.b1, p.l2, p.a2, p.b2), p.de, 1e-4) << p.l1 << " " << p.a1;
    EXPECT_NEAR(ciede2000(p.l2, p.a2, p.b2, p.l1, p.a1, p.b1), p.de, 1e-4) << "swapped";
  }
  // EXPECT_EQ, not EXPECT_NEAR: identical colours must give exactly 0.0.
  EXPECT_EQ(ciede2000(50, 10, -10, 50, 10, -10), 0.0);
}

TEST(ColourFilterValue, ReadsTextAndObjectFormsAndTheAccuracy) {
  // -1 marks a rejected value; it lies outside the 0 to 20 that any accepted value yields.
  auto threshold = [](const char* text) -> double {
    auto t = colour_filter_value(json::Json::parse(text));
    return t ? colour_threshold(t->accuracy) : -1;
  };
  EXPECT_EQ(threshold(R"("#ff0000")"), 20);
  EXPECT_EQ(threshold(R"({"color":"#ff0000"})"), 20);
  EXPECT_EQ(threshold(R"({"color":"#ff0000","accuracy":95})"), 5);
  EXPECT_EQ(threshold(R"({"color":"#ff0000","accuracy":90.0})"), 10);
  // Accuracy below 80 is raised to it (threshold 20); above 100 it is cut to 100 (threshold 0).
  EXPECT_EQ(threshold(R"({"color":"#ff0000","accuracy":50})"), 20);
  EXPECT_EQ(threshold(R"({"color":"#ff0000","accuracy":150})"), 0);
  // A numeric accuracy written as a string is ignored, so the default 80 applies.
  EXPECT_EQ(threshold(R"({"color":"#ff0000","accuracy":"95"})"), 20);
  EXPECT_EQ(threshold(R"({"color":5})"), -1);
  EXPECT_EQ(threshold(R"({"accuracy":95})"), -1);
  EXPECT_EQ(threshold(R"(["#ff0000"])"), -1);
  // A colour name and a three-digit hex text are both expected to give no target.
  EXPECT_EQ(threshold(R"("red")"), -1);
  EXPECT_EQ(threshold(R"("f00")"), -1);

  // Outer spaces, inner quotes and a second colour: only the first colour counts.
  auto red = colour_filter_value(json::Json::parse(R"(" \"#ff0000,#00ff00\" ")"));
  ASSERT_TRUE(red);
  EXPECT_EQ(red->colour, *hex_color_to_lab("ff0000"));
  EXPECT_TRUE(colour_matches(*red, *hex_color_to_lab("ff0000")));
  EXPECT_FALSE(colour_matches(*red, *hex_color_to_lab("00ff00")));
  // Accuracy 120 gives threshold 0, so fe0000, close to ff0000 but not equal, fails; at accuracy
  // 80, threshold 20, it matches.
  ColourTarget exact{*hex_color_to_lab("ff0000"), 120};
  EXPECT_TRUE(colour_matches(exact, *hex_color_to_lab("#FF0000")));
  EXPECT_FALSE(colour_matches(exact, *hex_color_to_lab("fe0000")));
  EXPECT_TRUE(colour_matches(ColourTarget{*hex_color_to_lab("ff0000"), 80},
                             *hex_color_to_lab("fe0000")));
}

}  // namespace
}  // namespace tavrenlok::query_engine
