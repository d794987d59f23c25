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
QImage WithCaption(HWND hWnd) {
    QWidget* lpWidget = DlgWidget(hWnd);
    QImage client = DlgRenderWindow(hWnd);
    QStyleOptionTitleBar opt;
    opt.initFrom(lpWidget);
    opt.text = lpWidget->windowTitle();
    opt.icon = lpWidget->windowIcon();
    opt.titleBarFlags = lpWidget->windowFlags();
    opt.titleBarState = Qt::WindowActive;
    opt.state |= QStyle::State_Active;
    opt.subControls = QStyle::SC_TitleBarLabel | QStyle::SC_TitleBarSysMenu | QStyle::SC_TitleBarCloseButton;
    if (lpWidget->windowFlags() & Qt::WindowMinimizeButtonHint) opt.subControls |= QStyle::SC_TitleBarMinButton;
    if (lpWidget->windowFlags() & Qt::WindowMaximizeButtonHint) opt.subControls |= QStyle::SC_TitleBarMaxButton;
    int nBar = lpWidget->style()->pixelMetric(QStyle::PM_TitleBarHeight, &opt, lpWidget);
    // In the screen's pixels (a scaled screen has more than the layout's),
    // drawn in the layout's.
    const qreal dpr = client.devicePixelRatio();
    const QSize size = lpWidget->size();
    QImage img((QSizeF(size.width(), size.height() + nBar) * dpr).toSize(), QImage::Format_ARGB32);
    img.setDevicePixelRatio(dpr);
    img.fill(lpWidget->palette().color(QPalette::Window));
    QPainter painter(&img);
    opt.rect = QRect(0, 0, size.width(), nBar);
    lpWidget->style()->drawComplexControl(QStyle::CC_TitleBar, &opt, &painter, lpWidget);
    painter.drawImage(0, nBar, client);
    painter.setPen(lpWidget->palette().color(QPalette::Mid));
    painter.drawRect(QRect(0, 0, size.width() - 1, size.height() + nBar - 1));
    return img;
}

bool Save(HWND hWnd, const QDir& dir, const char* szName) {
    QString szPath = dir.filePath(QString::fromLatin1(szName));
    bool bOk = WithCaption(hWnd).save(szPath);
    std::printf("%s %s\n", bOk ? "wrote" : "could not write", szPath.toLocal8Bit().constData());
    return bOk;
}

void Add(HWND hDlg, int nId, UINT dwMsg, const char* szText) {
    SendDlgItemMessage(hDlg, nId, dwMsg, 0, reinterpret_cast<LPARAM>(szText));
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
    bool bOk = true;

    HWND hBrowser = CreateDialog(DlgGetInstance(), IDD_BROWSER, nullptr, QuietProc);
    SetWindowText(hBrowser, "FSP Directory");
    SetDlgItemText(hBrowser, IDC_SERVER, "fsp.example.org\tPort: 2121");
    SetDlgItemText(hBrowser, IDC_CURRDIR, "/pub/games");
    const char* szLongName = "Tetris - the complete history of falling blocks, with every level map (1984-1998).txt";
    SetDlgItemText(hBrowser, IDC_FILENAME, szLongName);
    SetDlgItemText(hBrowser, IDC_FILEDETAILS, "27000    Sat Mar 14 10:12:44 1998");
    SetDlgItemText(hBrowser, IDC_TRANSFER, "2.4 MB in 0:09, 273 KB/s");
    for (const char* d : {".", "..", "arcade ->", "puzzle", "Strategy", "adventure ->"})
        Add(hBrowser, IDC_DIRLIST, LB_ADDSTRING, d);
    for (const char* f :
         {"README", "index.txt", "xtris-1.15.tar.gz", "Tetris.ZIP", "nethack-3.1.3.tgz", "md5sums", szLongName})
        Add(hBrowser, IDC_FILELIST, LB_ADDSTRING, f);
    CheckDlgButton(hBrowser, IDC_APPEND, BST_CHECKED);
    SendDlgItemMessage(hBrowser, IDC_FILELIST, LB_SETSEL, TRUE, 3);
    SendDlgItemMessage(hBrowser, IDC_FILELIST, LB_SETSEL, TRUE, 4);
    // As a user would have it on a desktop: larger than its smallest size.
    DlgWidget(hBrowser)->resize(DlgWidget(hBrowser)->size() + QSize(300, 140));
    QApplication::processEvents();
    bOk &= Save(hBrowser, dir, "browser.png");

    HWND hHost = CreateDialog(DlgGetInstance(), IDD_SELECTHOST, hBrowser, QuietProc);
    for (const char* s : {"Home server", "Archive", "Mirror"}) Add(hHost, IDC_SITES, CB_ADDSTRING, s);
    SendDlgItemMessage(hHost, IDC_SITES, CB_SETCURSEL, 0, 0);
    SetDlgItemText(hHost, IDC_HOSTADDR, "fsp.example.org");
    SetDlgItemText(hHost, IDC_HOSTPORT, "2121");
    ShowWindow(hHost, SW_SHOW);
    bOk &= Save(hHost, dir, "selecthost.png");

    HWND hSearch = CreateDialog(DlgGetInstance(), IDD_SEARCHPORTS, hHost, QuietProc);
    SetDlgItemInt(hSearch, IDC_FROM, 21, FALSE);
    SetDlgItemInt(hSearch, IDC_TO, 9999, FALSE);
    SetDlgItemInt(hSearch, IDC_PROBED, 2117, FALSE);
    ShowWindow(hSearch, SW_SHOW);
    bOk &= Save(hSearch, dir, "searchports.png");

    HWND hAbout = CreateDialog(DlgGetInstance(), IDD_ABOUT, hBrowser, QuietProc);
    ShowWindow(hAbout, SW_SHOW);
    bOk &= Save(hAbout, dir, "about.png");

    QString szIcon = dir.filePath(QStringLiteral("interact.png"));
    bool bIconOk = MakeInteractIcon().pixmap(256, 256).save(szIcon);
    std::printf("%s %s\n", bIconOk ? "wrote" : "could not write", szIcon.toLocal8Bit().constData());
    bOk &= bIconOk;
    return bOk ? 0 : 1;
}
