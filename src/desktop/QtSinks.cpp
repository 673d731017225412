/*
 * Carries status texts, protocol lines and tree items from code that knows the abstract sinks to
 * Qt widgets. The widgets are held through QPointer, which turns null when a widget is destroyed;
 * the text and clearing calls then leave it alone. Tree items are addressed by the number AddTop
 * or AddChild returned, an index into Items. QtUiThread lets a worker thread run such calls on the
 * UI thread.
 */
#include "desktop/QtSinks.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QThread>
#include <QTreeWidget>

void QtStatusLine::SetText(const std::string& text) {
  if (Label) Label->setText(QString::fromStdString(text));
}

void QtStatusLine::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void QtTextLines::Clear() {
  if (Memo) Memo->clear();
  Empty = true;
}

void QtTextLines::Add(const std::string& line) {
  if (!Memo) return;
  Memo->appendPlainText(QString::fromStdString(line));
  Empty = false;
}

std::vector<std::string> QtTextLines::Lines() const {
  std::vector<std::string> lines;
  // After Clear there are no lines, but after Add("") there is one: the document reports itself
  // empty in both cases, and Empty tells them apart. Text put into the box by other means is still
  // read, since the document is then not empty.
  if (!Memo || (Empty && Memo->document()->isEmpty())) return lines;
  for (QTextBlock block = Memo->document()->begin(); block.isValid(); block = block.next())
    lines.push_back(block.text().toStdString());
  return lines;
}

QtTree::QtTree(QTreeWidget* tree) : Tree(tree) {}

void QtTree::Clear() {
  if (Tree) Tree->clear();
  // The tree has just deleted the items, so the pointers must go too; numbering starts again at 0.
  Items.clear();
}

int QtTree::AddTop(const std::string& text, int image) {
  auto* item = new QTreeWidgetItem(Tree.data(), QStringList{QString::fromStdString(text)});
  item->setIcon(0, Image(image));
  Items.push_back(item);
  return static_cast<int>(Items.size()) - 1;
}

int QtTree::AddChild(int parent, const std::string& text, int image) {
  auto* item = new QTreeWidgetItem(Items.at(static_cast<size_t>(parent)),
                                   QStringList{QString::fromStdString(text)});
  item->setIcon(0, Image(image));
  Items.push_back(item);
  return static_cast<int>(Items.size()) - 1;
}

QIcon QtTree::Image(int index) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  switch (index) {
    case 0:  // a scan: a station with its fan of rays
      p.setPen(QPen(QColor(30, 80, 170), 1.4));
      for (int a = 0; a < 5; ++a) p.drawLine(QPointF(3, 13), QPointF(14, 2 + a * 2.6));
      p.setBrush(QColor(30, 80, 170));
      p.drawEllipse(QPointF(3, 13), 2.5, 2.5);
      break;
    case 1:  // a file: a page with a folded corner
      p.setPen(QColor(90, 90, 90));
      p.setBrush(Qt::white);
      p.drawPolygon(QPolygonF(
          {QPointF(3, 1), QPointF(10, 1), QPointF(13, 4), QPointF(13, 15), QPointF(3, 15)}));
      p.drawLine(QPointF(5, 7), QPointF(11, 7));
      p.drawLine(QPointF(5, 10), QPointF(11, 10));
      break;
    case 2:  // a point count: green points
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(30, 140, 60));
      for (QPointF c : {QPointF(4, 4), QPointF(11, 5), QPointF(6, 11), QPointF(12, 12)})
        p.drawEllipse(c, 2.2, 2.2);
      break;
    default:  // unused lines: a red cross
      p.setPen(QPen(QColor(190, 30, 30), 2.2));
      p.drawLine(QPointF(4, 4), QPointF(12, 12));
      p.drawLine(QPointF(12, 4), QPointF(4, 12));
      break;
  }
  return QIcon(pixmap);
}

void QtUiThread::RunAndWait(const std::function<void()>& fn) {
  // A blocking queued call to the own thread would wait for itself forever, so the function runs
  // directly here.
  if (QThread::currentThread() == Target->thread()) {
    fn();
    return;
  }
  // The caller stays blocked until fn has run, so the captured reference to it stays valid.
  QMetaObject::invokeMethod(
      Target, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}
