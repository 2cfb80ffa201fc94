/*
 * Registers every test model and the test query with the runtime. Each GTL_DEFINE_CLASS names a
 * class, the base it extends and the property-list macro that the header also hands to
 * GTL_PROPERTIES, so one list feeds both the declaration and the registration. Optional designated
 * arguments add a map from property names to JSON keys or a class for additional properties. For
 * the query, they add a map from property names to parameter names.
 */
#include "GTLTestModels.h"

// Labels pass no key map, and the tests read them from JSON under their property names ("starred"
// in the key-path test).
GTL_DEFINE_CLASS(GTLTestLabels, GTLObject, GTL_TEST_LABELS_PROPERTIES)
GTL_DEFINE_CLASS(GTLTestParent, GTLObject, GTL_TEST_PARENT_PROPERTIES,
                 .propertyToJSONKeyMap = [] { return GTLKeyMap{{"identifier", "id"}}; })
GTL_DEFINE_CLASS(GTLTestSpecialParent, GTLTestParent, GTL_NO_PROPERTIES)
GTL_DEFINE_CLASS(GTLTestOther, GTLObject, GTL_TEST_OTHER_PROPERTIES)
GTL_DEFINE_CLASS(GTLTestEveryKind, GTLObject, GTL_TEST_EVERY_KIND_PROPERTIES,
                 .propertyToJSONKeyMap = [] {
                     // Pairs go property name first, JSON key second: a reply's "id" fills
                     // identifier and its "description" fills descriptionProperty.
                     return GTLKeyMap{{"identifier", "id"}, {"descriptionProperty", "description"}};
                 })
GTL_DEFINE_CLASS(GTLTestEveryKindChild, GTLTestEveryKind, GTL_TEST_EVERY_KIND_CHILD_PROPERTIES,
                 .propertyToJSONKeyMap = [] { return GTLKeyMap{{"extraTitle", "extra_title"}}; })
GTL_DEFINE_CLASS(GTLTestExportLinks, GTLObject, GTL_TEST_EXPORT_LINKS_PROPERTIES,
                 .classForAdditionalProperties = [] { return &GTLClass::NSString(); })
GTL_DEFINE_CLASS(GTLTestPermission, GTLObject, GTL_TEST_PERMISSION_PROPERTIES,
                 .propertyToJSONKeyMap = [] { return GTLKeyMap{{"ETag", "etag"}, {"identifier", "id"}}; })
GTL_DEFINE_CLASS(GTLTestFile, GTLObject, GTL_TEST_FILE_PROPERTIES, .propertyToJSONKeyMap = [] {
    // The search test builds files from the JSON key "id" and finds them by the property
    // "identifier", which depends on the "identifier" to "id" pair here.
    return GTLKeyMap{{"descriptionProperty", "description"}, {"ETag", "etag"}, {"identifier", "id"}};
})
GTL_DEFINE_CLASS(GTLTestChildReference, GTLObject, GTL_TEST_CHILD_REFERENCE_PROPERTIES,
                 .propertyToJSONKeyMap = [] { return GTLKeyMap{{"identifier", "id"}}; })
GTL_DEFINE_CLASS(GTLTestChildList, GTLCollectionObject, GTL_TEST_CHILD_LIST_PROPERTIES,
                 .propertyToJSONKeyMap = [] { return GTLKeyMap{{"ETag", "etag"}}; })
GTL_DEFINE_CLASS(GTLTestFileList, GTLCollectionObject, GTL_TEST_FILE_LIST_PROPERTIES)
GTL_DEFINE_CLASS(GTLTestQuery, GTLQuery, GTL_TEST_QUERY_PROPERTIES,
                 .parameterNameMap = [] { return GTLKeyMap{{"fileId", "file_id"}}; })
