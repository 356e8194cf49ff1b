#pragma once

#include <QDialog>

QT_BEGIN_NAMESPACE
namespace Ui {
class ApiForm;
}
QT_END_NAMESPACE

class ApiForm : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ApiForm)

public:
    explicit ApiForm(QDialog *parent = nullptr);
    ~ApiForm() override;

private:
    void onLoginClicked();

    Ui::ApiForm *ui = nullptr;
};
