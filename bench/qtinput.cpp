// The toolkit's floor for the dialog benchmark: a bare Qt 6 password
// input dialog, with none of orvex's start-up work.
#include <QApplication>
#include <QInputDialog>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QInputDialog::getText(nullptr, "bench key", "Type password:", QLineEdit::Password);
  return 0;
}
