// SPDX-License-Identifier: LGPL-2.1-or-later
// Joins cuts of files into an AVI through the job, with a message loop of its own:
//   combine OUT.avi FILE START END [FILE START END]...
#include <Clipweave/Clipweave.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 5 || (argc - 2) % 3 != 0) return 2;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::vector<ClipweaveLib::InputFile> files;
  for (int i = 2; i + 2 < argc; i += 3) files.emplace_back(fromUtf8(argv[i]), std::atof(argv[i + 1]), std::atof(argv[i + 2]));

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &DefWindowProcW;
  windowClass.lpszClassName = L"combine";
  RegisterClassExW(&windowClass);
  CWnd window;
  window.Attach(CreateWindowExW(0, L"combine", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr));
  const UINT graphNotify = RegisterWindowMessageW(L"UWM_GraphNotify_{BC3F8ED1-F4C3-4db5-BD5C-89DBD0F13B11}");

  int status = 1;
  try {
    ClipweaveLib::Clipweave job;
    job.acceptOtherFormats(true);  // the cuts come from files of different sizes, rates and codecs
    job.initialize(files);
    job.renderToAVI(fromUtf8(argv[1]), nullptr, nullptr, nullptr, nullptr);
    job.startRendering(&window);
    MSG msg;
    bool ended = false;
    while (!ended && GetMessageW(&msg, nullptr, 0, 0)) {
      if (msg.message != graphNotify) continue;
      std::vector<long> codes;
      job.onGraphNotify(codes, unsigned(msg.wParam), long(msg.lParam));
      for (long code : codes) {
        std::printf("event %ld\n", code);
        if (code == EC_COMPLETE) ended = true, status = 0;
        if (code == EC_USERABORT || code == EC_ERRORABORT) ended = true;
      }
    }
    job.cleanUp();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s", error.what());
  }
  DestroyWindow(window.Detach());
  CoUninitialize();
  return status;
}
