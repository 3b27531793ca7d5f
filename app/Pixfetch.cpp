// The viewer's entry point: pixfetch-viewer [URL].
#include "app/Startup.h"
#include "app/Unit1.h"

int main(int argc, char** argv) {
  const TViewerCommandLine line = ReadCommandLine(argc, argv, stdout, stderr);
  if (line.ExitCode >= 0) return line.ExitCode;
  return RunProgram([&line] {
    Application->Initialize();
    Application->CreateForm(Form1);
    // The form's constructor has already put the built-in address in PictureURL, so the override
    // has to come after CreateForm.
    if (!line.PictureURL.empty()) Form1->PictureURL = line.PictureURL;
    Application->Run();
  });
}
