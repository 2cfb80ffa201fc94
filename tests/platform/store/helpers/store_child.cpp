// Writes `count` Items to the store at `path` in one save. With a stop step,
// it prints "ready" once that many rows are written inside the transaction
// and then waits to be killed.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../StoreTestSupport.h"
#include "platform/store/NSEntityDescription.h"

int main(int argc, char** argv) {
    using namespace storetest;
    if (argc < 3) {
        std::fprintf(stderr, "usage: store_child PATH COUNT [STOP_STEP]\n");
        return 2;
    }
    std::filesystem::path path = argv[1];
    int count = std::atoi(argv[2]);
    std::size_t stopAt = argc > 3 ? static_cast<std::size_t>(std::atoll(argv[3])) : 0;
    auto stack = openStack(path);
    if (!stack) {
        std::fprintf(stderr, "%s\n", stack.error().description().c_str());
        return 1;
    }
    if (stopAt > 0)
        NSPersistentStore::setSaveStepHookForTesting([stopAt](std::size_t step) {
            if (step != stopAt) return;
            std::printf("ready\n");
            std::fflush(stdout);
            for (;;) pause();
        });
    for (int i = 0; i < count; ++i) {
        auto item = NSEntityDescription::insertNewObjectForEntityForName("Item", *stack->context);
        item->setValue(Value("child " + std::to_string(i)), "name");
        item->setValue(Value(i), "count");
    }
    auto saved = stack->context->save();
    if (!saved) {
        std::fprintf(stderr, "%s\n", saved.error().description().c_str());
        return 1;
    }
    std::printf("saved\n");
    return 0;
}
