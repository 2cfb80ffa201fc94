/*
 * Keeps the result of one fetch request split into sections and tells a delegate how it changes as
 * its context changes. performFetch runs the request, and arrange sorts and groups the objects by
 * the section attribute. The first successful fetch registers an observer on the context, and each
 * later change notice goes to contextDidChange. That method recomputes the result from the
 * previous objects plus the inserted and updated ones, diffs old and new positions and section
 * values, and reports the differences between one will-change and one did-change call. Objects are
 * compared by pointer identity throughout.
 */
#include "NSFetchedResultsController.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "CoreDataErrors.h"
#include "NSManagedObjectContext.h"
#include "NSPersistentStoreCoordinator.h"
#include "platform/Error.h"

namespace platform {

// Built inside a shared_ptr because performFetch takes weak_from_this for its observer; a
// controller not owned by a shared_ptr would get an empty weak pointer.
std::shared_ptr<NSFetchedResultsController> NSFetchedResultsController::create(
    NSFetchRequest fetchRequest, std::shared_ptr<NSManagedObjectContext> context, std::string sectionNameKeyPath,
    std::string cacheName) {
    return std::shared_ptr<NSFetchedResultsController>(new NSFetchedResultsController(
        std::move(fetchRequest), std::move(context), std::move(sectionNameKeyPath), std::move(cacheName)));
}

NSFetchedResultsController::NSFetchedResultsController(NSFetchRequest request,
                                                       std::shared_ptr<NSManagedObjectContext> context,
                                                       std::string sectionKey, std::string cacheName)
    : request_(std::move(request)),
      context_(std::move(context)),
      sectionKey_(std::move(sectionKey)),
      cacheName_(std::move(cacheName)) {}

NSFetchedResultsController::~NSFetchedResultsController() {
    // Unregisters the context observer so the context stops holding a callback for a destroyed
    // controller; the callback's weak pointer is a second guard.
    if (observer_ && context_) context_->removeObjectsDidChangeObserver(observer_);
}

// Turns a section value into the section's name: null gives "", bools "1" or "0", integers their
// decimal digits (unsigned printed as unsigned, so -3 gives "-3"), and other kinds their
// description.
std::string NSFetchedResultsController::sectionNameForValue(const Value& value) {
    switch (value.type()) {
        case Value::Type::Null: return "";
        case Value::Type::Bool: return value.asBool() ? "1" : "0";
        case Value::Type::Integer: return value.isUnsigned() ? std::to_string(value.asUInt()) : std::to_string(value.asInt());
        case Value::Type::Real: return fmt::format("{}", value.asReal());
        case Value::Type::String: return value.asString();
        default: return value.description();
    }
}

Expected<void> NSFetchedResultsController::performFetch() {
    if (!context_)
        return Unexpected(Error::withDescription(std::string(kCocoaErrorDomain), NSCoreDataError,
                                                 "The fetched-results controller has no context"));
    // The section key is checked only when the entity is found in the model; with an unknown
    // entity the check is skipped and the fetch runs.
    if (!sectionKey_.empty() && context_->persistentStoreCoordinator()) {
        auto entity = context_->persistentStoreCoordinator()->managedObjectModel()->entityNamed(request_.entityName);
        if (entity && !entity->attributeNamed(sectionKey_))
            return Unexpected(Error::withDescription(
                std::string(kCocoaErrorDomain), NSCoreDataError,
                fmt::format("The section key path {} is not an attribute of {}", sectionKey_, request_.entityName)));
    }
    auto objects = context_->executeFetchRequest(request_);
    if (!objects) return Unexpected(objects.error());
    arrange(std::move(*objects));
    // The observer is added once, on the first fetch that succeeds, and later fetches reuse it. It
    // captures a weak pointer so the context's callback does not keep the controller alive, and a
    // notice arriving after destruction does nothing.
    if (!observer_) {
        std::weak_ptr<NSFetchedResultsController> weak = weak_from_this();
        observer_ = context_->addObjectsDidChangeObserver([weak](const NSManagedObjectContext::ObjectsDidChange& r) {
            if (auto self = weak.lock()) self->contextDidChange(r.inserted, r.updated, r.deleted);
        });
    }
    return {};
}

// Replaces sections_, sectionValues_ and objects_ together. sectionValues_ holds one value per
// section, parallel to sections_, and contextDidChange relies on that to match sections by value.
void NSFetchedResultsController::arrange(std::vector<ObjectPtr> objects) {
    sections_.clear();
    sectionValues_.clear();
    if (sectionKey_.empty()) {
        // Without a section key all objects form one unnamed section, and an empty result has no
        // sections at all.
        if (!objects.empty()) sections_.push_back({"", "", objects});
        objects_ = std::move(objects);
        return;
    }
    // Grouping follows the first sort descriptor on the section key, or ascending when none names
    // it; the stable sort keeps the fetch order within each section.
    bool ascending = true;
    for (const auto& key : request_.sortDescriptors)
        if (key.key == sectionKey_) {
            ascending = key.ascending;
            break;
        }
    std::stable_sort(objects.begin(), objects.end(), [&](const ObjectPtr& a, const ObjectPtr& b) {
        int c = compareAttributeValues(a->valueForKey(sectionKey_), b->valueForKey(sectionKey_));
        return ascending ? c < 0 : c > 0;
    });
    // Consecutive objects with equal values share a section, so after the sort each distinct value
    // yields one section. The index title is the name's first byte upper-cased: value "apple"
    // gives section "apple" titled "A", and a null value gives an empty name and title.
    for (const auto& object : objects) {
        Value v = object->valueForKey(sectionKey_);
        if (sectionValues_.empty() || compareAttributeValues(sectionValues_.back(), v) != 0) {
            std::string name = sectionNameForValue(v);
            std::string title = name.empty() ? "" : std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))));
            sections_.push_back({name, title, {}});
            sectionValues_.push_back(v);
        }
        sections_.back().objects.push_back(object);
    }
    objects_ = std::move(objects);
}

// Throws NSRangeException for a negative or out-of-range section or row instead of reading past
// the lists.
NSFetchedResultsController::ObjectPtr NSFetchedResultsController::objectAtIndexPath(const NSIndexPath& indexPath) const {
    if (indexPath.section < 0 || static_cast<std::size_t>(indexPath.section) >= sections_.size() || indexPath.row < 0 ||
        static_cast<std::size_t>(indexPath.row) >= sections_[static_cast<std::size_t>(indexPath.section)].objects.size())
        throw Exception("NSRangeException", fmt::format("no object at index path [{}, {}]", indexPath.section, indexPath.row));
    return sections_[static_cast<std::size_t>(indexPath.section)].objects[static_cast<std::size_t>(indexPath.row)];
}

// Linear search by pointer identity in section and row order; none when the object is not in the
// current result.
std::optional<NSIndexPath> NSFetchedResultsController::indexPathForObject(const ObjectPtr& object) const {
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        const auto& list = sections_[s].objects;
        for (std::size_t r = 0; r < list.size(); ++r)
            if (list[r] == object) return NSIndexPath{static_cast<std::int64_t>(s), static_cast<std::int64_t>(r)};
    }
    return std::nullopt;
}

// Empty titles are skipped and only consecutive repeats are merged: sections "apple", "avocado"
// and "banana" give "A" and "B".
std::vector<std::string> NSFetchedResultsController::sectionIndexTitles() const {
    std::vector<std::string> titles;
    for (const auto& s : sections_)
        if (!s.indexTitle.empty() && (titles.empty() || titles.back() != s.indexTitle)) titles.push_back(s.indexTitle);
    return titles;
}

void NSFetchedResultsController::contextDidChange(const std::vector<ObjectPtr>& inserted,
                                                  const std::vector<ObjectPtr>& updated,
                                                  const std::vector<ObjectPtr>& deleted) {
    // A notice that touches no object of the request's entity returns here before any work,
    // leaving the result and the delegate untouched.
    auto mine = [&](const ObjectPtr& o) { return o->entity().name() == request_.entityName; };
    if (std::none_of(inserted.begin(), inserted.end(), mine) && std::none_of(updated.begin(), updated.end(), mine) &&
        std::none_of(deleted.begin(), deleted.end(), mine))
        return;

    // The old places.
    std::map<const NSManagedObject*, NSIndexPath> oldPaths;
    for (std::size_t s = 0; s < sections_.size(); ++s)
        for (std::size_t r = 0; r < sections_[s].objects.size(); ++r)
            oldPaths[sections_[s].objects[r].get()] = {static_cast<std::int64_t>(s), static_cast<std::int64_t>(r)};
    // Copies of the old sections and section values are taken because arrange overwrites them and
    // the diff below needs both.
    std::vector<NSFetchedResultsSectionInfo> oldSections = sections_;
    std::vector<Value> oldSectionValues = sectionValues_;

    // The new result.
    std::set<const NSManagedObject*> gone;
    for (const auto& o : deleted) gone.insert(o.get());
    std::set<const NSManagedObject*> seen;
    std::vector<ObjectPtr> candidates;
    // An object enters the new result at most once. It must be of the entity, not among this
    // notice's deletions, not marked deleted, still in a context, and still satisfying the
    // predicate. Current members are re-checked, so an updated object that no longer matches drops
    // out and an updated object that now matches joins.
    auto consider = [&](const ObjectPtr& o) {
        if (!mine(o) || gone.contains(o.get()) || o->isDeleted() || !o->managedObjectContext()) return;
        if (!seen.insert(o.get()).second) return;
        if (request_.predicate && !request_.predicate->evaluateWithObject(*o)) return;
        candidates.push_back(o);
    };
    for (const auto& o : objects_) consider(o);
    for (const auto& o : inserted) consider(o);
    for (const auto& o : updated) consider(o);
    // Candidates are put in the request's sort order before arrange groups them into sections.
    NSManagedObjectContext::sortObjects(candidates, request_.sortDescriptors);
    arrange(std::move(candidates));

    std::set<const NSManagedObject*> wasUpdated;
    for (const auto& o : updated) wasUpdated.insert(o.get());

    struct ObjectChange {
        ObjectPtr object;
        std::optional<NSIndexPath> from, to;
        NSFetchedResultsChangeType type;
    };
    std::vector<ObjectChange> changes;
    std::map<const NSManagedObject*, NSIndexPath> newPaths;
    for (std::size_t s = 0; s < sections_.size(); ++s)
        for (std::size_t r = 0; r < sections_[s].objects.size(); ++r)
            newPaths[sections_[s].objects[r].get()] = {static_cast<std::int64_t>(s), static_cast<std::int64_t>(r)};
    // An object present before and absent now becomes a Delete at its old path.
    for (const auto& section : oldSections)
        for (const auto& o : section.objects)
            if (!newPaths.contains(o.get())) changes.push_back({o, oldPaths[o.get()], std::nullopt, NSFetchedResultsChangeType::Delete});
    // New objects become Inserts. Updated objects become an Update when their path is unchanged
    // and a Move otherwise. Objects whose path shifted only because others came or went produce no
    // change.
    for (const auto& section : sections_)
        for (const auto& o : section.objects) {
            auto old = oldPaths.find(o.get());
            NSIndexPath now = newPaths[o.get()];
            if (old == oldPaths.end())
                changes.push_back({o, std::nullopt, now, NSFetchedResultsChangeType::Insert});
            else if (wasUpdated.contains(o.get()))
                changes.push_back(old->second == now ? ObjectChange{o, now, std::nullopt, NSFetchedResultsChangeType::Update}
                                                     : ObjectChange{o, old->second, now, NSFetchedResultsChangeType::Move});
        }

    struct SectionChange {
        std::size_t index;
        NSFetchedResultsSectionInfo info;
        NSFetchedResultsChangeType type;
    };
    std::vector<SectionChange> sectionChanges;
    auto hasValue = [](const std::vector<Value>& values, const Value& v) {
        return std::any_of(values.begin(), values.end(), [&](const Value& each) { return compareAttributeValues(each, v) == 0; });
    };
    // Without a section key, the one section is inserted when the result stops being empty and
    // deleted when it becomes empty.
    if (sectionKey_.empty()) {
        if (!oldSections.empty() && sections_.empty()) sectionChanges.push_back({0, oldSections[0], NSFetchedResultsChangeType::Delete});
        if (oldSections.empty() && !sections_.empty()) sectionChanges.push_back({0, sections_[0], NSFetchedResultsChangeType::Insert});
    } else {
        // With a key, sections are matched by value, so a section that only changes index yields
        // no section change.
        for (std::size_t i = 0; i < oldSectionValues.size(); ++i)
            if (!hasValue(sectionValues_, oldSectionValues[i]))
                sectionChanges.push_back({i, oldSections[i], NSFetchedResultsChangeType::Delete});
        for (std::size_t i = 0; i < sectionValues_.size(); ++i)
            if (!hasValue(oldSectionValues, sectionValues_[i]))
                sectionChanges.push_back({i, sections_[i], NSFetchedResultsChangeType::Insert});
    }

    // The result is already updated even when no delegate remains, and the delegate hears nothing
    // when nothing changed. Section changes are sent before object changes.
    if (changes.empty() && sectionChanges.empty()) return;
    auto delegate = delegate_.lock();
    if (!delegate) return;
    delegate->controllerWillChangeContent(*this);
    for (const auto& c : sectionChanges) delegate->controller(*this, c.info, c.index, c.type);
    for (const auto& c : changes) delegate->controller(*this, c.object, c.from, c.type, c.to);
    delegate->controllerDidChangeContent(*this);
}

}  // namespace platform
