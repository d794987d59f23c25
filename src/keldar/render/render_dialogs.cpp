// Renders each dialog of the program, with sample contents, to a PNG:
//   keldar-render-dialogs <folder>
// Runs headless with QT_QPA_PLATFORM=offscreen. Writes browser.png,
// selecthost.png, searchports.png, about.png and interact.png.
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionTitleBar>

#include <cstdio>

#include "browser.h"
#include "dlgqt.h"
#include "hostdlg_ids.h"
#include "keldar.h"
#include "portsearch_ids.h"
#include "resources.h"

namespace {

// Handles nothing. FALSE for WM_INITDIALOG as well: the first tab stop is
// then not given the focus, so no control shows a focus frame in a picture.
BOOL QuietProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// The client area under a title bar drawn by the style, so the picture
// shows the caption too.
QImage WithCaption(HWND h) {
    QWidget* w = DlgWidget(h);
    QImage client = DlgRenderWindow(h);
    QStyleOptionTitleBar opt;
    opt.initFrom(w);
    opt.text = w->windowTitle();
    opt.icon = w->windowIcon();
    opt.titleBarFlags = w->windowFlags();
    opt.titleBarState = Qt::WindowActive;
    opt.state |= QStyle::State_Active;
    opt.subControls = QStyle::SC_TitleBarLabel | QStyle::SC_TitleBarSysMenu | QStyle::SC_TitleBarCloseButton;
    if (w->windowFlags() & Qt::WindowMinimizeButtonHint) opt.subControls |= QStyle::SC_TitleBarMinButton;
    if (w->windowFlags() & Qt::WindowMaximizeButtonHint) opt.subControls |= QStyle::SC_TitleBarMaxButton;
    int bar = w->style()->pixelMetric(QStyle::PM_TitleBarHeight, &opt, w);
    // In the screen's pixels (a scaled screen has more than the layout's),
    // drawn in the layout's.
    const qreal dpr = client.devicePixelRatio();
    const QSize size = w->size();
    QImage img((QSizeF(size.width(), size.height() + bar) * dpr).toSize(), QImage::Format_ARGB32);
    img.setDevicePixelRatio(dpr);
    img.fill(w->palette().color(QPalette::Window));
    QPainter p(&img);
    opt.rect = QRect(0, 0, size.width(), bar);
    w->style()->drawComplexControl(QStyle::CC_TitleBar, &opt, &p, w);
    p.drawImage(0, bar, client);
    p.setPen(w->palette().color(QPalette::Mid));
    p.drawRect(QRect(0, 0, size.width() - 1, size.height() + bar - 1));
    return img;
}

bool Save(HWND h, const QDir& dir, const char* name) {
    QString path = dir.filePath(QString::fromLatin1(name));
    bool ok = WithCaption(h).save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.toLocal8Bit().constData());
    return ok;
}

void Add(HWND hDlg, int id, UINT msg, const char* text) {
    SendDlgItemMessage(hDlg, id, msg, 0, reinterpret_cast<LPARAM>(text));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.exists() && !QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    RegisterKeldarResources();
    bool ok = true;

    HWND b = CreateDialog(DlgGetInstance(), IDD_BROWSER, nullptr, QuietProc);
    SetWindowText(b, "FSP Directory");
    SetDlgItemText(b, IDC_SERVER, "fsp.example.org\tPort: 2121");
    SetDlgItemText(b, IDC_CURRDIR, "/pub/games");
    const char* longName = "Tetris - the complete history of falling blocks, with every level map (1984-1998).txt";
    SetDlgItemText(b, IDC_FILENAME, longName);
    SetDlgItemText(b, IDC_FILEDETAILS, "27000    Sat Mar 14 10:12:44 1998");
    for (const char* d : {".", "..", "arcade ->", "puzzle", "Strategy", "adventure ->"})
        Add(b, IDC_DIRLIST, LB_ADDSTRING, d);
    for (const char* f :
         {"README", "index.txt", "xtris-1.15.tar.gz", "Tetris.ZIP", "nethack-3.1.3.tgz", "md5sums", longName})
        Add(b, IDC_FILELIST, LB_ADDSTRING, f);
    CheckDlgButton(b, IDC_APPEND, BST_CHECKED);
    SendDlgItemMessage(b, IDC_FILELIST, LB_SETSEL, TRUE, 3);
    SendDlgItemMessage(b, IDC_FILELIST, LB_SETSEL, TRUE, 4);
    // As a user would have it on a desktop: larger than its smallest size.
    DlgWidget(b)->resize(DlgWidget(b)->size() + QSize(300, 140));
    QApplication::processEvents();
    ok &= Save(b, dir, "browser.png");

    HWND h = CreateDialog(DlgGetInstance(), IDD_SELECTHOST, b, QuietProc);
    for (const char* s : {"Home server", "Archive", "Mirror"}) Add(h, IDC_SITES, CB_ADDSTRING, s);
    SendDlgItemMessage(h, IDC_SITES, CB_SETCURSEL, 0, 0);
    SetDlgItemText(h, IDC_HOSTADDR, "fsp.example.org");
    SetDlgItemText(h, IDC_HOSTPORT, "2121");
    ShowWindow(h, SW_SHOW);
    ok &= Save(h, dir, "selecthost.png");

    HWND s = CreateDialog(DlgGetInstance(), IDD_SEARCHPORTS, h, QuietProc);
    SetDlgItemInt(s, IDC_FROM, 21, FALSE);
    SetDlgItemInt(s, IDC_TO, 9999, FALSE);
    SetDlgItemInt(s, IDC_PROBED, 2117, FALSE);
    ShowWindow(s, SW_SHOW);
    ok &= Save(s, dir, "searchports.png");

    HWND a = CreateDialog(DlgGetInstance(), IDD_ABOUT, b, QuietProc);
    ShowWindow(a, SW_SHOW);
    ok &= Save(a, dir, "about.png");

    QString icon = dir.filePath(QStringLiteral("interact.png"));
    bool iconOk = MakeInteractIcon().pixmap(256, 256).save(icon);
    std::printf("%s %s\n", iconOk ? "wrote" : "could not write", icon.toLocal8Bit().constData());
    ok &= iconOk;
    return ok ? 0 : 1;
}
