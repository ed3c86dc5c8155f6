# The Debian package: cpack -G DEB in the build tree makes clipwell_<version>_amd64.deb of what
# `cmake --install` lays out, under /usr. The same install rules serve other installers.
set(CPACK_PACKAGE_NAME clipwell)
set(CPACK_PACKAGE_VENDOR Clipwell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${CLIPWELL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download Douyin and Bilibili talks and transcribe them locally")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_RELEASE ${CLIPWELL_DEBIAN_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CLIPWELL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${CLIPWELL_HOMEPAGE}")
# The extended description under the summary line; Debian wants its lines under 80 characters.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Clipwell saves a Douyin or Bilibili video, or a whole collection of
them, as a playable video file, a standalone audio file and a transcript
(plain text and SRT) made by a local Whisper speech model. Video and audio
files already on disk are transcribed too. Besides the window it brings two
command lines: download_collection downloads whole collections resumably, and
clipwell_article turns a talk into an illustrated Markdown article.
.
The speech engine (whisper.cpp) and its voice-activity model come with the
package; the Whisper model is downloaded on first use.")

# The system libraries the binaries link come from dpkg-shlibdeps; the speech engine's own libraries travel in the
# package and need no package of their own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${whisper_library_dir}")
# Programs run beside the libraries: the video-site extractor and FFmpeg's command line. The system's extractor
# makes the program work out of the box; a copy the user updated from the window (in the user's data folder) is
# preferred to it, and runs on the Python 3 that the extractor's package brings. A Chinese font makes the
# window readable where none is installed, and Qt's translations name the file dialogs' buttons in Chinese.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "yt-dlp, ffmpeg")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk, qt6-translations-l10n")

include(CPack)
