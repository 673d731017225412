#include "output/MemorySinks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(QueuedUiThread, RunsWorkerRequestsOnTheServingThreadAndBlocksTheWorker) {
  QueuedUiThread ui;
  const auto uiId = std::this_thread::get_id();
  std::atomic<int> served{0};
  int finishedOnUi = 0;  // touched on the serving thread only
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      bool ranOnUi = false;
      ui.RunAndWait([&] {
        ranOnUi = std::this_thread::get_id() == uiId;
        ++finishedOnUi;
        ++served;
      });
      // RunAndWait returned, so the function has run.
      EXPECT_TRUE(ranOnUi);
    });
  }
  // Serving has to come before the joins: each worker is blocked in RunAndWait until its function
  // has run here, so joining first would wait forever.
  ui.ServeUntil([&] { return finishedOnUi == 4; });
  for (auto& t : workers) t.join();
  EXPECT_EQ(served.load(), 4);
}

TEST(QueuedUiThread, RunAndWaitOnTheServingThreadRunsAtOnce) {
  QueuedUiThread ui;
  int n = 0;
  ui.RunAndWait([&] { ++n; });
  EXPECT_EQ(n, 1);
  // The function ran directly, so nothing was left in the queue.
  EXPECT_EQ(ui.ServePending(), 0);
}

TEST(MemoryTree, KeepsNodesInInsertionOrderWithParents) {
  MemoryTree tree;
  const int top = tree.AddTop("Scan : 0", 0);
  tree.AddChild(top, "File : a.txt", 1);
  ASSERT_EQ(tree.Nodes.size(), 2u);
  EXPECT_EQ(tree.Nodes[1].Parent, top);
  EXPECT_EQ(tree.Nodes[1].Image, 1);
  tree.Clear();
  EXPECT_TRUE(tree.Nodes.empty());
}
