/*
 * Shows a flat list of leveled items as a two-level tree and draws the small icons for it.
 * FillScanTree empties the widget, then makes one node per item in list order, with the icon from
 * ScanTreeImage; the tree widget owns the nodes, so a later clear deletes them.
 */
#include "desktop/ScanTree.h"

#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>

void FillScanTree(QTreeWidget* tree, const std::vector<TTreeItem>& items) {
  tree->clear();
  QTreeWidgetItem* top = nullptr;
  for (const TTreeItem& item : items) {
    const QStringList text{QString::fromStdString(item.Text)};
    // An item below level 0 hangs under the latest level 0 item, however deep its level is. Before
    // the first level 0 item there is no parent, so it is put at the top.
    auto* node =
        item.Level == 0 || !top ? new QTreeWidgetItem(tree, text) : new QTreeWidgetItem(top, text);
    node->setIcon(0, ScanTreeImage(item.Image));
    if (item.Level == 0) top = node;
  }
}

QIcon ScanTreeImage(int index) {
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
