// The viewer's entry point.
#include "app/Startup.h"
#include "app/Unit1.h"

int main() {
  return RunProgram([] {
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->Run();
  });
}
