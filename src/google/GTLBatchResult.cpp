/*
 * Sorts a batch reply into successes and failures keyed by request ID, and carries both lists
 * through copies and descriptions.
 */
#include "google/GTLBatchResult.h"

#include <fmt/format.h>

GTL_DEFINE_CLASS(GTLBatchResult, GTLObject, GTL_NO_PROPERTIES)

void GTLBatchResult::createItemsWithClassMap(const GTLClassMap& batchClassMap) {
    // The lists are built in locals and moved in at the end, so a reply that is not an array
    // leaves both lists empty.
    Successes successes;
    Failures failures;
    const platform::Value& reply = JSON();
    if (reply.isArray()) {
        for (const platform::Value& element : reply.asArray()) {
            const platform::Value* id = element.get("id");
            if (!id || !id->isString()) continue;
            const std::string& requestID = id->asString();
            if (const platform::Value* error = element.get("error")) {
                // Erasing from the other list keeps each ID in at most one of the two. For ID "7",
                // a success followed by an error leaves only the failure.
                successes.erase(requestID);
                failures.insert_or_assign(requestID, GTLErrorObject::objectWithJSON(*error));
                continue;
            }
            auto expected = batchClassMap.find(requestID);
            const GTLClass* cls = expected == batchClassMap.end() ? nullptr : expected->second;
            const platform::Value* result = element.get("result");
            // A missing "result", or one that decodes to no object, is stored as the JSON null, so
            // the ID still counts as a success.
            auto object = result ? GTLObject::objectForJSON(*result, cls, surrogates()) : nullptr;
            failures.erase(requestID);
            successes.insert_or_assign(requestID, object ? GTLValue(object) : GTLValue::null());
        }
    }
    successes_ = std::move(successes);
    failures_ = std::move(failures);
}

std::shared_ptr<GTLObject> GTLBatchResult::copy() const {
    // If the base copy is not a batch result, the cast yields null and that null is returned.
    auto copied = std::dynamic_pointer_cast<GTLBatchResult>(GTLObject::copy());
    if (copied) {
        copied->successes_ = successes_;
        copied->failures_ = failures_;
    }
    return copied;
}

std::string GTLBatchResult::description() const {
    return fmt::format("{} {} (successes:{} failures:{})", gtlClass().name(), static_cast<const void*>(this),
                       successes_.size(), failures_.size());
}
