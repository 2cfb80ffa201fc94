// A program that links the Google library and names nothing of its Drive
// binding (no service, no model class, no registration call): JSON with a
// Drive "kind" still decodes to the Drive classes, because the library
// registers them when it is loaded. The classes are checked by name only,
// so that no symbol of theirs pulls their code into this program.

#include <gtest/gtest.h>

#include "google/GTLJSONParser.h"
#include "google/GTLObject.h"

namespace {

std::shared_ptr<GTLObject> decode(const std::string& text) {
    auto json = GTLJSONParser::objectWithString(text);
    EXPECT_TRUE(json.has_value()) << text;
    return json ? GTLObject::objectForJSON(*json, nullptr, nullptr) : nullptr;
}

}  // namespace

TEST(DriveKindsAtLoad, DecodingByKindGivesTheDriveClassesBeforeAnyService) {
    const std::pair<const char*, const char*> kinds[] = {
        {"drive#about", "GTLDriveAbout"},
        {"drive#app", "GTLDriveApp"},
        {"drive#appList", "GTLDriveAppList"},
        {"drive#change", "GTLDriveChange"},
        {"drive#changeList", "GTLDriveChangeList"},
        {"drive#childList", "GTLDriveChildList"},
        {"drive#childReference", "GTLDriveChildReference"},
        {"drive#file", "GTLDriveFile"},
        {"drive#fileList", "GTLDriveFileList"},
        {"drive#parentList", "GTLDriveParentList"},
        {"drive#parentReference", "GTLDriveParentReference"},
        {"drive#permission", "GTLDrivePermission"},
        {"drive#permissionList", "GTLDrivePermissionList"},
        {"drive#revision", "GTLDriveRevision"},
        {"drive#revisionList", "GTLDriveRevisionList"},
    };
    for (const auto& [kind, className] : kinds) {
        const GTLClass* registered = GTLObject::registeredObjectClassForKind(kind);
        ASSERT_TRUE(registered) << kind;
        EXPECT_EQ(registered->name(), className);
        auto object = decode(std::string(R"({"kind": ")") + kind + R"(", "id": "x"})");
        ASSERT_TRUE(object) << kind;
        EXPECT_EQ(object->gtlClass().name(), className);
    }
    // A kind nobody registered stays a plain object.
    auto plain = decode(R"({"kind": "drive#unknown"})");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->gtlClass().name(), "GTLObject");
}
