/*
 * Checks that append_json gives, for each sample, the same text as Value::write and as
 * json::write_value of the parsed JSON. The samples cover the largest unsigned value, negative
 * zero, exponents, escapes, non-ASCII text and unsorted keys. It also checks that
 * append_json_string quotes invalid UTF-8 exactly as json::quote does.
 */
#include "query_engine/value_writer.h"

#include <gtest/gtest.h>

namespace tavrenlok::query_engine {
namespace {

TEST(ValueWriter, WritesWhatTheJsonWriterWrites) {
  const char* texts[] = {
      "null", "true", "false", "0", "-5", "18446744073709551615", "1.0", "1e2", "1.5e-7", "1e21",
      "-0.0", "123456789.125", R"("plain")", R"("é ΣΑΣ 😀")", R"("a\"b\\c\/d")",
      R"("\b\f\n\r\t\u0001\u001f\u007f")", "[]", "{}", R"([1,[2,[3]],{"a":[]}])",
      R"({"z":1,"a":{"b":null,"B":"x"},"é":2,"_id":"k","":0})",
  };
  for (const char* t : texts) {
    Value v = Value::from_json(json::Json::parse(t));
    std::string out;
    append_json(v.ref(), out);
    EXPECT_EQ(out, v.write()) << t;
    EXPECT_EQ(out, json::write_value(json::Json::parse(t))) << t;
  }
  std::string bad;
  append_json_string("a\xff" "b", bad);
  EXPECT_EQ(bad, json::quote("a\xff" "b"));
}

}  // namespace
}  // namespace tavrenlok::query_engine
