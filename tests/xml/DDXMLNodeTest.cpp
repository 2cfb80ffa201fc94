#include <gtest/gtest.h>

#include "xml/DDXMLDocument.h"
#include "xml/DDXMLElement.h"

TEST(DDXMLNode, ParsesAndSerialises) {
    auto doc = DDXMLDocument::createWithXMLString("<a><b/></a>", 0);
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)->rootElement()->XMLString(), "<a><b></b></a>");
}
