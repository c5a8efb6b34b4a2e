// Trees shared between threads: sending a request and reading a results
// element only read them, so several threads may do it at once on one tree.
// ThreadSanitizer builds report any write that slips in.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <wbemuldari/status.h>

#include "handle_helpers.h"

using namespace handle_test;

namespace {

const std::string kPassedBody = "<kestro><results status=\"passed\"/></kestro>";
constexpr int kThreads = 8;
// Each sender thread makes this many requests, so 8 threads give 8 * 6 = 48 requests on the wire.
constexpr int kRounds = 6;

}  // namespace

TEST(SharedTrees, SendingAndReadingNeverWriteIntoTheTree) {
    TestServer server(answer(httpReply(kPassedBody)));
    // The request is a child of a larger tree and has a next sibling.
    Tree batch(kestro_elem_new("batch"));
    // The sender gets a node from the middle of a tree. Code that unlinked it, or hung it under
    // the outgoing envelope, would disturb the parent and sibling links compared at the end.
    kestro_elem *request = kestro_child_add(batch.get(), kestro_elem_new("volume-get-iter"));
    kestro_child_add_string(request, "password", "hunter2");
    // Content is taken literally. This text already holds an entity, so its ampersand is escaped
    // again and reaches the wire as a&amp;amp;b.
    kestro_elem_set_attr(kestro_child_add_string(request, "query", "a&amp;b"), "kind", "x");
    kestro_elem *sibling = kestro_child_add(batch.get(), kestro_elem_new("system-get-info"));
    Tree failed(kestro_results_new("failed", "volume \"v<1>\" & 'more'", 13001));
    // Rendered once before any thread starts, as the reference for the concurrent renderings. The
    // text is copied into a string because the returned buffer must be released with wsifree.
    char *expectedText = kestro_elem_to_text(failed.get(), 0, 1);
    ASSERT_NE(expectedText, nullptr);
    const std::string failedText = expectedText;
    wsifree(expectedText);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Handles are not shared: every sender thread makes its own, and only the tree is common
        // to them. Mismatches go into an atomic counter since both kinds of thread add to it.
        threads.emplace_back([&] {
            Handle h = loopbackHandle(KESTRO_TRANSPORT_HTTP, server.port());
            for (int i = 0; i < kRounds; ++i) {
                char *shown = kestro::traceText(request);
                // The trace must hide the password in its own output, not in the node, because the
                // same request is sent right afterwards with the real one.
                if (!shown || strstr(shown, "hunter2") || !strstr(shown, "<password>********</password>")) ++wrong;
                wsifree(shown);
                if (outcomeOf(kestro_server_invoke_elem(h.get(), request)).status != "passed") ++wrong;
            }
        });
        threads.emplace_back([&] {
            // 6 * 20 = 120 rounds for each reader, none of which waits for the network.
            for (int i = 0; i < kRounds * 20; ++i) {
                const char *reason = kestro_results_reason(failed.get());
                // The reason comes back with its quotes, angle brackets and ampersand as they were
                // given, not in escaped form.
                if (!reason || strcmp(reason, "volume \"v<1>\" & 'more'") != 0) ++wrong;
                char *text = kestro_elem_to_text(failed.get(), 0, 1);
                if (!text || failedText != text) ++wrong;
                wsifree(text);
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);

    std::vector<std::string> wire = server.requests();
    ASSERT_EQ(wire.size(), (size_t)kThreads * kRounds);
    for (const std::string &w : wire) {
        EXPECT_NE(w.find("<volume-get-iter><password>hunter2</password><query kind=\"x\">a&amp;amp;b</query>"
                         "</volume-get-iter></kestro>"),
                  std::string::npos)
            << w;
        // Only the chosen child is sent. A serializer that followed next from the request would
        // also write out its sibling.
        EXPECT_EQ(w.find("system-get-info"), std::string::npos);
    }
    EXPECT_EQ(request->next, sibling);
    EXPECT_EQ(batch->last_child, sibling);
    // No attribute may be left behind on the caller's node by tracing or sending.
    EXPECT_EQ(request->attrs, nullptr);
    EXPECT_STREQ(kestro_elem_get_content(kestro_child_get(request, "password")), "hunter2");
}
