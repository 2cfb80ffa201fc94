#pragma once

// The reply to a batch of queries, sorted by request ID: each call's result
// object among the successes (the JSON null when the call returned no
// object), each call's error object among the failures.
//
// Its JSON is the reply's top-level array, one element per call:
// {"id": ..., "result": ...} or {"id": ..., "error": ...}. The object factory
// sorts them as it makes the batch result (createItemsWithClassMap), with
// the class each request ID expects.

#include <map>
#include <memory>
#include <string>

#include "google/GTLErrorObject.h"
#include "google/GTLObject.h"

// An object that makes its items once decoded, given the class of each.
class GTLBatchItemCreationProtocol {
public:
    virtual ~GTLBatchItemCreationProtocol() = default;
    virtual void createItemsWithClassMap(const GTLClassMap& batchClassMap) = 0;
};

class GTLBatchResult : public GTLObject, public GTLBatchItemCreationProtocol {
    GTL_OBJECT_CLASS(GTLBatchResult)

    using Successes = std::map<std::string, GTLValue>;
    using Failures = std::map<std::string, std::shared_ptr<GTLErrorObject>>;

    // Replaces both lists with the reply's elements, in order: an element
    // with "error" is a failure (even with a "result"), else a success
    // decoded as the class the map gives for its id; a later element of the
    // same id replaces an earlier one. An id without a class in the map
    // decodes by its "kind", else as a plain GTLObject. Elements without a
    // text "id" are left out.
    void createItemsWithClassMap(const GTLClassMap& batchClassMap) override;

    const Successes& successes() const { return successes_; }
    void setSuccesses(Successes successes) { successes_ = std::move(successes); }
    const Failures& failures() const { return failures_; }
    void setFailures(Failures failures) { failures_ = std::move(failures); }

    // The base object's copy, with copies of both lists.
    std::shared_ptr<GTLObject> copy() const override;
    // "GTLBatchResult 0x... (successes:2 failures:1)"
    std::string description() const override;

private:
    Successes successes_;
    Failures failures_;
};
