#include "shell/cef_objects/app_utilities.h"

#include <string>

#include "gtest/gtest.h"

namespace tsq_shell::app_utilities {
namespace {

TEST(TemplateUrlTest, AcceptsOnlyPlainNamesAfterTheScheme) {
  struct Case {
    const char* url;
    bool valid;
  } cases[] = {
      {"tsq-template://my%20template/v1_0", true},
      {"tsq-template://Quiz-2/Intro_A", true},
      {"tsq-template://a b", true},
      {"tsq-template://", false},
      {"tsq-template://a.b", false},
      {"tsq-template://%20%20", false},
      {"tsq-template:// ", false},
      {"TSQ-TEMPLATE://name", false},
      {"tsq-template:name", false},
      {"https://tsq-template://name", false},
      {"tsq-template://../../etc", false},
      {"tsq-template://name?x=1", false},
      {"tsq-template://na%2Fme", false},
      {"tsq-template://name\n", false},
      {"tsq-template://caf\xC3\xA9", false},
      // Every copy of the scheme is dropped before the name is judged.
      {"tsq-template://tsq-template://", false},
      {"tsq-template://tsq-template://name", true},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(c.valid, TemplateUrlIsValid(c.url));
  }
  EXPECT_FALSE(TemplateUrlIsValid(nullptr));
}

TEST(TemplateCommandlineTest, QuotesMustPair) {
  struct Case {
    const char* argument;
    bool valid;
  } cases[] = {
      {"--template=tsq-template://quiz", true},
      {"--template=\"tsq-template://my%20quiz\"", true},
      {"--template='tsq-template://quiz'", true},
      {"--template=\"tsq-template://quiz'", false},
      {"--template='tsq-template://quiz\"", false},
      {"--template=\"tsq-template://quiz", false},
      {"--template=tsq-template://quiz\"", false},
      {"--template=\"", false},
      {"--template=''", false},
      {"--template=", false},
      {"--template=tsq-template://a.b", false},
      {"--TEMPLATE=tsq-template://quiz", false},
      {"-template=tsq-template://quiz", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(c.valid, TemplateCommandlineIsValid(c.argument));
  }
  EXPECT_FALSE(TemplateCommandlineIsValid(nullptr));
}

}  // namespace
}  // namespace tsq_shell::app_utilities
