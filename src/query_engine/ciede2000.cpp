// CIEDE2000: see ciede2000.h. Angles are carried in degrees, as the
// published formula states them, and converted only for the trigonometry.
#include "query_engine/ciede2000.h"

#include <cmath>
#include <numbers>

namespace tavrenlok::query_engine {

namespace {

// 25 to the 7th power, the constant shared by the chroma factor G and the rotation factor RC
// below.
constexpr double kPow25To7 = 6103515625.0;

double radians(double deg) { return deg * std::numbers::pi / 180.0; }
double degrees(double rad) { return rad * 180.0 / std::numbers::pi; }

// Hue angle of (a', b') in degrees within [0, 360); a colour with no chroma gets 0 whatever the
// signs of its zeros, which atan2 could otherwise turn into 180.
double hue(double b, double a_prime) {
  if (b == 0.0 && a_prime == 0.0) return 0.0;
  double h = degrees(std::atan2(b, a_prime));
  if (h < 0) h += 360.0;
  return h;
}

}  // namespace

double ciede2000(double l1, double a1, double b1, double l2, double a2, double b2) {
  double c1 = std::sqrt(a1 * a1 + b1 * b1);
  double c2 = std::sqrt(a2 * a2 + b2 * b2);
  double c_bar = (c1 + c2) / 2.0;
  double c_bar7 = std::pow(c_bar, 7.0);
  // G falls as the mean chroma rises: at mean 0 it is 0.5, stretching a by 1.5; at mean 25 the
  // root is about 0.707 and G about 0.146.
  double g = 0.5 * (1.0 - std::sqrt(c_bar7 / (c_bar7 + kPow25To7)));
  double a1p = (1.0 + g) * a1;
  double a2p = (1.0 + g) * a2;
  double c1p = std::sqrt(a1p * a1p + b1 * b1);
  double c2p = std::sqrt(a2p * a2p + b2 * b2);
  double h1p = hue(b1, a1p);
  double h2p = hue(b2, a2p);

  double dlp = l2 - l1;
  double dcp = c2p - c1p;
  double cprod = c1p * c2p;
  double dhp = 0.0;
  // The hue difference stays 0 when either chroma is 0, and otherwise wraps into [-180, 180]: hues
  // 350 and 10 give -340, then 20.
  if (cprod != 0.0) {
    dhp = h2p - h1p;
    if (dhp > 180.0) dhp -= 360.0;
    else if (dhp < -180.0) dhp += 360.0;
  }
  double d_big_hp = 2.0 * std::sqrt(cprod) * std::sin(radians(dhp / 2.0));

  double l_bar_p = (l1 + l2) / 2.0;
  double c_bar_p = (c1p + c2p) / 2.0;
  double h_bar_p;
  // With a zero chroma that hue is 0, so the sum is the other hue; across the wrap, 350 and 10 sum
  // to 360 and give 0, while 300 and 10 give (310 + 360) / 2 = 335.
  if (cprod == 0.0) {
    h_bar_p = h1p + h2p;
  } else if (std::fabs(h1p - h2p) <= 180.0) {
    h_bar_p = (h1p + h2p) / 2.0;
  } else if (h1p + h2p < 360.0) {
    h_bar_p = (h1p + h2p + 360.0) / 2.0;
  } else {
    h_bar_p = (h1p + h2p - 360.0) / 2.0;
  }

  double t = 1.0 - 0.17 * std::cos(radians(h_bar_p - 30.0)) + 0.24 * std::cos(radians(2.0 * h_bar_p)) +
             0.32 * std::cos(radians(3.0 * h_bar_p + 6.0)) -
             0.20 * std::cos(radians(4.0 * h_bar_p - 63.0));
  double d_theta = 30.0 * std::exp(-std::pow((h_bar_p - 275.0) / 25.0, 2.0));
  double lm = (l_bar_p - 50.0) * (l_bar_p - 50.0);
  double sl = 1.0 + 0.015 * lm / std::sqrt(20.0 + lm);
  double sc = 1.0 + 0.045 * c_bar_p;
  double sh = 1.0 + 0.015 * c_bar_p * t;
  double c_bar_p7 = std::pow(c_bar_p, 7.0);
  double rc = 2.0 * std::sqrt(c_bar_p7 / (c_bar_p7 + kPow25To7));
  double rt = -std::sin(radians(2.0 * d_theta)) * rc;

  double tl = dlp / sl;
  double tc = dcp / sc;
  double th = d_big_hp / sh;
  // With all three weights at 1 nothing further divides the terms; identical inputs give exactly
  // 0.
  return std::sqrt(tl * tl + tc * tc + th * th + rt * tc * th);
}

}  // namespace tavrenlok::query_engine
