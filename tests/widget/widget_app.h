// The one QApplication of a widget test program, made before the first test.
#pragma once

#include <QApplication>

#include <gtest/gtest.h>

namespace tw::test {

class WidgetApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!QApplication::instance()) app_ = new QApplication(argc_, argv_);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  int argc_ = 1;
  char name_[16] = "widget_test";
  char* argv_[2] = {name_, nullptr};
  QApplication* app_ = nullptr;
};

inline const ::testing::Environment* const kWidgetApplication =
    ::testing::AddGlobalTestEnvironment(new WidgetApplication);

}  // namespace tw::test
