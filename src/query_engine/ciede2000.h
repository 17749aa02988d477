// The CIEDE2000 colour difference (CIE 142-2001, kL = kC = kH = 1) between
// two CIELAB colours. Pure; thread-safe.
#pragma once

namespace tavrenlok::query_engine {

double ciede2000(double l1, double a1, double b1, double l2, double a2, double b2);

}  // namespace tavrenlok::query_engine
