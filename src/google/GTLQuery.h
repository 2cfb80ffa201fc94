#pragma once

// One call of an API method: the RPC method name ("drive.files.get"), its
// parameters as a JSON dictionary, an optional body object, an optional
// upload source and the class expected back. Each query gets a request ID
// ("gtl_1", "gtl_2", ... in the order queries are made in the process); a
// copy keeps the ID of its source.
//
// Parameters are the query's dynamic properties, declared like a model
// object's (GTL_PROPERTIES) and sent under their own names unless the
// class's parameterNameMap says otherwise. A query class is written as
//
//   class GTLQueryMy : public GTLQuery {
//       GTL_QUERY_CLASS(GTLQueryMy)
//       GTL_PROPERTIES(GTL_QUERYMY_PROPERTIES)
//   };
//
// with GTL_DEFINE_CLASS(GTLQueryMy, GTLQuery, GTL_QUERYMY_PROPERTIES, ...)
// in its source.
//
// The request-ID sequence is shared by all threads; a query's properties
// may be read and set from any thread, its parameters by one at a time.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "google/GTLAtomicProperty.h"
#include "google/GTLObject.h"
#include "google/GTLQueryProtocol.h"
#include "google/GTLRuntimeCommon.h"
#include "google/GTLUploadParameters.h"

class GTLQuery : public GTLRuntimeCommon, public GTLQueryProtocol {
public:
    static constexpr std::string_view kClassName = "GTLQuery";
    static const GTLClass& staticClass();

    // Made by the class factory; queries are made with queryWithMethodName.
    GTLQuery();
    ~GTLQuery() override;

    // A query for the method with the next request ID; nullptr for an empty
    // method name.
    static std::shared_ptr<GTLQuery> queryWithMethodName(std::string_view methodName) {
        return queryOfClassWithMethodName(staticClass(), methodName);
    }
    static std::shared_ptr<GTLQuery> queryOfClassWithMethodName(const GTLClass& cls, std::string_view methodName);
    // Takes the method name and the next request ID; false for an empty name.
    bool initWithMethodName(std::string_view methodName);

    // "gtl_" and the next number of the process-wide sequence (from 1).
    static std::string nextRequestID();
    // Test seam: the number the next request ID takes.
    static void setNextRequestNumberForTesting(std::uint64_t number);

    static std::shared_ptr<const GTLKeyMap> propertyToJSONKeyMapForClass(const GTLClass& cls);
    static std::shared_ptr<const GTLClassMap> arrayPropertyToClassMapForClass(const GTLClass& cls);
    static const GTLClass& ancestorClass() { return staticClass(); }
    static bool resolveInstanceMethod(std::string_view selector, const GTLClass& cls) {
        return GTLRuntimeCommon::resolveInstanceMethod(selector, cls);
    }

    std::string requestID() const { return requestID_.get(); }
    void setRequestID(std::string requestID) { requestID_.set(std::move(requestID)); }
    const std::string& methodName() const { return methodName_; }
    // The parameters (null before the first one is set).
    platform::Value JSON() const;
    void setJSON(platform::Value json);
    std::shared_ptr<GTLObject> bodyObject() const { return bodyObject_.get(); }
    void setBodyObject(std::shared_ptr<GTLObject> bodyObject) { bodyObject_.set(std::move(bodyObject)); }
    std::shared_ptr<GTLUploadParameters> uploadParameters() const override { return uploadParameters_.get(); }
    // Keeps a copy of the parameters.
    void setUploadParameters(const std::shared_ptr<GTLUploadParameters>& parameters) {
        uploadParameters_.set(parameters ? parameters->copy() : nullptr);
    }
    GTLStringMap urlQueryParameters() const { return urlQueryParameters_.get(); }
    void setURLQueryParameters(GTLStringMap parameters) { urlQueryParameters_.set(std::move(parameters)); }
    GTLStringMap additionalHTTPHeaders() const override { return additionalHTTPHeaders_.get(); }
    void setAdditionalHTTPHeaders(GTLStringMap headers) { additionalHTTPHeaders_.set(std::move(headers)); }
    GTLQueryCompletionBlock completionBlock() const { return completionBlock_.get(); }
    void setCompletionBlock(GTLQueryCompletionBlock block) { completionBlock_.set(std::move(block)); }
    const GTLClass* expectedObjectClass() const { return expectedObjectClass_.get(); }
    void setExpectedObjectClass(const GTLClass* cls) { expectedObjectClass_.set(cls); }
    bool shouldSkipAuthorization() const override { return skipAuthorization_.get(); }
    void setShouldSkipAuthorization(bool skip) { skipAuthorization_.set(skip); }

    // A raw JSON value among the parameters.
    void setCustomParameter(std::optional<platform::Value> value, std::string_view key) {
        setJSONValue(key, std::move(value));
    }

    void setJSONValue(std::string_view key, std::optional<platform::Value> value) override;
    std::optional<platform::Value> JSONValueForKey(std::string_view key) const override;
    void setCacheChild(std::string_view key, GTLValue child) const override;
    GTLValue cacheChildForKey(std::string_view key) const override;
    // Queries decode with no replacement classes.
    GTLSurrogates surrogates() const override { return nullptr; }

    bool isBatchQuery() const override { return false; }
    void executionDidStop() override;

    // A new query of the same class and method that answers to the same
    // request ID (it still draws a number from the sequence), with a deep
    // copy of the parameters and everything else shared or copied.
    virtual std::shared_ptr<GTLQuery> copy() const;

    // "GTLQuery 0x...: {method:drive.files.get params:(fileId,maxResults)}"
    std::string description() const;

private:
    GTLAtomicProperty<std::string> requestID_;
    std::string methodName_;
    mutable std::mutex jsonMutex_;
    platform::Value json_;
    mutable GTLChildCache childCache_;
    GTLAtomicProperty<std::shared_ptr<GTLObject>> bodyObject_;
    GTLAtomicProperty<std::shared_ptr<GTLUploadParameters>> uploadParameters_;
    GTLAtomicProperty<GTLStringMap> urlQueryParameters_;
    GTLAtomicProperty<GTLStringMap> additionalHTTPHeaders_;
    GTLAtomicProperty<GTLQueryCompletionBlock> completionBlock_;
    GTLAtomicProperty<const GTLClass*> expectedObjectClass_;
    GTLAtomicProperty<bool> skipAuthorization_;
};

// The first lines of a query class: its name and class, its constructors.
#define GTL_QUERY_CLASS(Name)                                                                          \
public:                                                                                                \
    static constexpr std::string_view kClassName = #Name;                                              \
    static const GTLClass& staticClass();                                                              \
    Name() { setIsa(staticClass()); }                                                                  \
    static std::shared_ptr<Name> queryWithMethodName(std::string_view methodName) {                    \
        return std::dynamic_pointer_cast<Name>(GTLQuery::queryOfClassWithMethodName(staticClass(), methodName)); \
    }                                                                                                  \
                                                                                                       \
public:
