// The real console window on the real library, with COM1 mapped to a simulator of its own;
// the exception display and the beep go to the test instead of the screen.
#pragma once

#include "Main.h"
#include "exception.h"
#include "operator_input.h"
#include "sim_process.h"

#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace kt904r::test {

class SimConsole {
public:
    explicit SimConsole(const std::vector<std::string>& simArgs = {})
        : sim(simArgs)
    {
        setenv("ORVELINK_COM1", sim.path().c_str(), 1);
        std::memset(CmdBuf, 0, sizeof CmdBuf);
        std::memset(DataBuf, 0, sizeof DataBuf);
        IdleCount = 1;
        ExceptionDisplay::setPresenter([this](const QString& m) { errors << m; });
        SystemBeep::setBeeper([] {});
        form = std::make_unique<TFrmMain>();
        form->show();
    }

    ~SimConsole()
    {
        if (form)
            form->close();
        ExceptionDisplay::resetPresenter();
        SystemBeep::resetBeeper();
    }

    SimConsole(const SimConsole&) = delete;
    SimConsole& operator=(const SimConsole&) = delete;

    bool open()
    {
        click(form->BitBtn1);
        return form->LMesg->Caption() == " COM Open Success !!";
    }

    SimProcess sim;
    std::unique_ptr<TFrmMain> form;
    QStringList errors;
};

}
