// Synthetic text for the local-history benchmarks: a fixed vocabulary of
// made-up words with a skewed frequency (a few common words, a long tail of
// rare ones), drawn from a seeded generator so every run sees the same data.
// Header-only; not thread-safe (one generator per benchmark).
#pragma once

#include <random>
#include <string>
#include <vector>

namespace tavrenlok::bench {

class Words {
 public:
  explicit Words(uint32_t seed, size_t vocabulary = 5000) : rng_(seed) {
    static const char* const syllables[] = {"ka", "lo", "mi", "ne", "ru", "ta", "vo", "zi", "be",
                                            "do", "fa", "gu", "hi", "jo", "pe", "sa", "tu", "we"};
    std::uniform_int_distribution<size_t> syl(0, std::size(syllables) - 1);
    std::uniform_int_distribution<int> len(2, 4);
    for (size_t i = 0; i < vocabulary; ++i) {
      std::string w;
      for (int n = len(rng_); n > 0; --n) w += syllables[syl(rng_)];
      w += std::to_string(i % 10);
      words_.push_back(w);
    }
  }

  // Word i: small i is common, large i is rare (Zipf-like).
  const std::string& word(size_t i) const { return words_[i]; }
  const std::string& draw() {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    double x = u(rng_);
    return words_[static_cast<size_t>(x * x * x * static_cast<double>(words_.size() - 1))];
  }
  std::string sentence(int min_words, int max_words) {
    std::uniform_int_distribution<int> n(min_words, max_words);
    std::string s;
    for (int k = n(rng_); k > 0; --k) {
      if (!s.empty()) s += ' ';
      s += draw();
    }
    return s;
  }
  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
  std::vector<std::string> words_;
};

}  // namespace tavrenlok::bench
