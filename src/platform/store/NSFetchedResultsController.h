#pragma once

// The objects of a fetch request, grouped into sections for a table, and
// kept current as the context changes.
//
// performFetch() runs the request. With a section key path, the objects are
// grouped by the value of that attribute: one section per distinct value,
// named after it ("1"/"0" for a Boolean, the decimal text of a number, the
// text of a string, "" for unset). Sections come in the order of their
// values (descending when the request has a descending sort descriptor on
// that key), and within a section the objects keep the request's order; so
// the sections are valid whatever the sort descriptors are.
//
// After the first performFetch() the controller follows the context's
// change reports (NSManagedObjectContext::processPendingChanges, called by
// save()): it applies insertions, updates and deletions of objects of its
// entity to its result and tells its delegate what moved, as a table
// needs it: controllerWillChangeContent, then the section changes (deletes
// at old indexes, inserts at new ones), then the object changes (Delete at
// the old index path, Insert at the new one, Move from old to new for an
// updated object whose place changed, Update for one that stayed), then
// controllerDidChangeContent. Nothing is called when a report changes
// nothing in the result. The fetch limit and offset apply to performFetch()
// only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NSFetchRequest.h"
#include "NSManagedObject.h"
#include "platform/Error.h"
#include "platform/NSIndexPath.h"

namespace platform {

class NSManagedObjectContext;
class NSFetchedResultsController;

enum class NSFetchedResultsChangeType { Insert = 1, Delete = 2, Move = 3, Update = 4 };

struct NSFetchedResultsSectionInfo {
    std::string name;
    std::string indexTitle;  // the name's first character, upper-cased
    std::vector<std::shared_ptr<NSManagedObject>> objects;
    std::size_t numberOfObjects() const { return objects.size(); }
};

class NSFetchedResultsControllerDelegate {
public:
    virtual ~NSFetchedResultsControllerDelegate() = default;
    virtual void controllerWillChangeContent(NSFetchedResultsController&) {}
    // An object changed: indexPath is its old place (Delete, Move, Update),
    // newIndexPath its new one (Insert, Move).
    virtual void controller(NSFetchedResultsController&, const std::shared_ptr<NSManagedObject>& /*object*/,
                            std::optional<NSIndexPath> /*indexPath*/, NSFetchedResultsChangeType,
                            std::optional<NSIndexPath> /*newIndexPath*/) {}
    // A section appeared (Insert, new index) or went away (Delete, old index).
    virtual void controller(NSFetchedResultsController&, const NSFetchedResultsSectionInfo&,
                            std::size_t /*sectionIndex*/, NSFetchedResultsChangeType) {}
    virtual void controllerDidChangeContent(NSFetchedResultsController&) {}
};

class NSFetchedResultsController : public std::enable_shared_from_this<NSFetchedResultsController> {
public:
    using ObjectPtr = std::shared_ptr<NSManagedObject>;

    // The cache name is accepted and not used.
    static std::shared_ptr<NSFetchedResultsController> create(NSFetchRequest fetchRequest,
                                                              std::shared_ptr<NSManagedObjectContext> context,
                                                              std::string sectionNameKeyPath = {},
                                                              std::string cacheName = {});
    ~NSFetchedResultsController();
    NSFetchedResultsController(const NSFetchedResultsController&) = delete;
    NSFetchedResultsController& operator=(const NSFetchedResultsController&) = delete;

    const NSFetchRequest& fetchRequest() const { return request_; }
    const std::shared_ptr<NSManagedObjectContext>& managedObjectContext() const { return context_; }
    const std::string& sectionNameKeyPath() const { return sectionKey_; }
    const std::string& cacheName() const { return cacheName_; }

    // Runs the request. On an error the previous result stays.
    Expected<void> performFetch();

    const std::vector<ObjectPtr>& fetchedObjects() const { return objects_; }
    const std::vector<NSFetchedResultsSectionInfo>& sections() const { return sections_; }
    // Throws platform::Exception ("NSRangeException") outside the result.
    ObjectPtr objectAtIndexPath(const NSIndexPath& indexPath) const;
    std::optional<NSIndexPath> indexPathForObject(const ObjectPtr& object) const;
    std::vector<std::string> sectionIndexTitles() const;

    void setDelegate(std::weak_ptr<NSFetchedResultsControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<NSFetchedResultsControllerDelegate> delegate() const { return delegate_.lock(); }

    // The section name a value gives (see above).
    static std::string sectionNameForValue(const Value& value);

private:
    NSFetchedResultsController(NSFetchRequest request, std::shared_ptr<NSManagedObjectContext> context,
                               std::string sectionKey, std::string cacheName);
    // Orders objects (request order, then grouped by section) and builds the
    // sections.
    void arrange(std::vector<ObjectPtr> objects);
    void contextDidChange(const std::vector<ObjectPtr>& inserted, const std::vector<ObjectPtr>& updated,
                          const std::vector<ObjectPtr>& deleted);

    NSFetchRequest request_;
    std::shared_ptr<NSManagedObjectContext> context_;
    std::string sectionKey_;
    std::string cacheName_;
    std::weak_ptr<NSFetchedResultsControllerDelegate> delegate_;
    std::vector<ObjectPtr> objects_;
    std::vector<NSFetchedResultsSectionInfo> sections_;
    std::vector<Value> sectionValues_;
    std::uint64_t observer_ = 0;
};

}  // namespace platform
