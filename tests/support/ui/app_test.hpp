#pragma once
// The main window over a test's catalogue (`World`: CatalogueTest, or DriveTest for one on a
// scripted drive), opened as the program opens it. Every test starts with no dialog answer
// queued and the art of the source tree, and ends with the window closed, the workers' covers
// done, the language back to French and the queued answers dropped.
#include <QApplication>
#include <QItemSelectionModel>
#include <QSize>
#include <QTest>
#include <QThreadPool>
#include <QTreeView>
#include <QWidget>

#include <memory>
#include <string>

#include "support/catalogue_world.hpp"
#include "ui/app/app.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/app/source_tree_model.hpp"
#include "ui/app/startup.hpp"
#include "ui/dialogs.hpp"
#include "ui/home.hpp"
#include "ui/localized.hpp"
#include "ui/night.hpp"

namespace ombrelis::testing {

template <typename World>
class AppTest : public World {
protected:
    void SetUp() override {
        World::SetUp();
        ui::testing::clear_dialogs();
        ui::Art::set_folder(QStringLiteral(OMBRELIS_SOURCE_DIR "/art"));
    }
    void TearDown() override {
        // Covers still loading finish before the window and the volumes go away.
        QThreadPool::globalInstance()->waitForDone();
        while (QWidget* popup = QApplication::activePopupWidget()) popup->hide();
        app.reset();
        window.reset();
        ui::locale().change("fr");
        ui::testing::set_file_dialog_answerer({});
        ui::testing::clear_dialogs();
        ui::Art::set_folder({});
    }

    // Opens the main window on the catalogue, reaching files through the world's platform, and
    // waits until it is on screen: of that size (else the program's own), on the home screen or
    // the workspace.
    ui::App& start(QSize size = {}, bool home = false) {
        window = std::make_unique<QWidget>();
        ui::prepare_main_window(window.get());
        if (size.isValid()) window->resize(size);
        app = std::make_unique<ui::App>(window.get(), *this->catalogue, nullptr, home);
        app->platform = &this->platform();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *app;
    }
    // Makes the source tree's node with that id the current one.
    void select_node(const std::string& id) {
        QModelIndex index = app->sources->model->find(id);
        ASSERT_TRUE(index.isValid()) << id;
        app->sources->tree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    }

    std::unique_ptr<QWidget> window;
    std::unique_ptr<ui::App> app;
};

}  // namespace ombrelis::testing
