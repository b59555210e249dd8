# Installing and packaging the Windows build.
