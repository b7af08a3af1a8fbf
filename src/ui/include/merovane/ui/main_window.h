#pragma once

#include <QMainWindow>

namespace merovane::ui {

class TForm1 : public QMainWindow {
 public:
  explicit TForm1(QWidget* parent = nullptr);
};

}  // namespace merovane::ui
