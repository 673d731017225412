// The platform stand-ins on Qt widgets: the status line on a label, the protocol on a
// plain-text box, the tree of loaded scans on a tree widget with its four images, and
// "run on the UI thread and wait" through a blocking queued call.
#pragma once

#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTreeWidget>
#include <vector>

#include "output/ReportSinks.h"

class QtStatusLine : public IStatusLine {
 public:
  explicit QtStatusLine(QLabel* label) : Label(label) {}
  void SetText(const std::string& text) override;
  // Repaints, but keeps user input queued: a click handled in the middle of a load
  // could start a second load that frees the scan set being filled.
  void ProcessMessages() override;

 private:
  QPointer<QLabel> Label;
};

class QtTextLines : public ITextLines {
 public:
  explicit QtTextLines(QPlainTextEdit* memo) : Memo(memo) {}
  void Clear() override;
  void Add(const std::string& line) override;
  std::vector<std::string> Lines() const override;

 private:
  QPointer<QPlainTextEdit> Memo;
  // An empty box and a box holding one empty line look the same to the document.
  bool Empty = true;
};

class QtTree : public ITreeView {
 public:
  explicit QtTree(QTreeWidget* tree);
  void Clear() override;
  int AddTop(const std::string& text, int image) override;
  int AddChild(int parent, const std::string& text, int image) override;

  // The four images of the tree: scan, file, point count, unused lines.
  static QIcon Image(int index);

 private:
  QPointer<QTreeWidget> Tree;
  std::vector<QTreeWidgetItem*> Items;
};

class QtUiThread : public IUiThread {
 public:
  // `target` lives on the UI thread; requests are queued to it.
  explicit QtUiThread(QObject* target) : Target(target) {}
  void RunAndWait(const std::function<void()>& fn) override;

 private:
  QObject* Target;
};
