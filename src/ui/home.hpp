#pragma once
// The home screen and `Art`, the drawing area that shows one picture of the art folder scaled to
// whatever size the layout gives it. Event thread only.
#include <QFrame>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <string>

class QPushButton;

namespace ombrelis::ui {

class TextFonts;

// A letter-spaced text as words: "N I G H T   A R C H I V E S" -> "NIGHT ARCHIVES".
QString unspaced(const QString& spaced);

// One picture of the art folder, painted on INK. The decoded source stays in memory at full
// size, so every resize rescales from it without reading the file again.
class Art final : public QWidget {
    Q_OBJECT
public:
    // `width` and `height` are the requested size (1: the layout decides). A picture never
    // loses its proportions. Without `stretch` it covers the area and what overflows is cropped
    // equally on both sides. With `stretch` (strips: banners, the home band) its height fills
    // the area; a picture wider than the area is cropped at both ends, a narrower one stays
    // centred and its ends are continued by mirror images of it.
    explicit Art(QWidget* parent, const QString& name = {}, int width = 1, int height = 1, bool stretch = false);

    using QWidget::show;
    // Shows the picture "<art folder>/<name>.png"; an empty name clears the area. The same name
    // again does nothing. A picture that cannot be read leaves a short note in its place (the
    // reader's error stays available through error()).
    void show(const QString& name);
    // Recomputes the displayed picture for the current size.
    void paint();

    const QString& name() const { return name_; }
    bool stretch() const { return stretch_; }
    const QImage& source() const { return source_; }
    // The picture as currently displayed (null when nothing is shown).
    const QImage& photo() const { return photo_; }
    // The reader's error for the current name, empty when it was read.
    const QString& error() const { return error_; }
    // How many times a picture file has been decoded (reads happen only when the name changes).
    int loads() const { return loads_; }

    // Where pictures are read from; the art folder beside the program by default.
    static void set_folder(const QString& folder);
    static QString folder();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

    // The picture to display in a w x h area.
    static QImage fit(const QImage& source, int w, int h, bool stretch);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool stretch_;
    QSize requested_;
    QString name_;
    QImage source_;
    QImage photo_;
    QString error_;
    int loads_ = 0;
};

// The home screen: a band with the emblem and the program's name, then one door per library
// with content of its own kind. Choosing a door calls the navigation with the library key.
class Home final : public QFrame {
    Q_OBJECT
public:
    // `parent` is the main window frame; the font set comes from its window.
    Home(QWidget* parent, std::function<void(const std::string&)> navigate);

    // Library key ("books", "movies", "music") -> its door button.
    std::map<std::string, QPushButton*> buttons;
    std::map<std::string, Art*> pictures;
    QWidget* band() const { return band_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* band_ = nullptr;
    std::function<void(const std::string&)> navigate_;
};

}  // namespace ombrelis::ui
