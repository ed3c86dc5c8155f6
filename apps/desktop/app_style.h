#pragma once

namespace clipwell::desktop {

inline constexpr const char* DEFAULT_DOWNLOAD_FOLDER = "Clipwell";
inline constexpr const char* SETTINGS_ORGANIZATION = "Reelnote";
inline constexpr const char* SETTINGS_APPLICATION = "Downloader";

// The whole application's look; later rules of equal weight override earlier ones.
inline constexpr const char* APP_STYLE = R"(QWidget {
    background: #f6f7f9;
    color: #161823;
    font-family: "Microsoft YaHei UI", "Segoe UI", "Noto Sans CJK SC", "Noto Sans";
    font-size: 13px;
}
QLabel {
    background: transparent;
}
QMainWindow, #content, QScrollArea#contentScroller {
    background: #ffffff;
}
QLabel#appTitle {
    font-size: 24px;
    font-weight: 700;
}
QLabel#statusText {
    color: #6b7280;
}
QLabel#articleTitle {
    font-size: 20px;
    font-weight: 700;
}
QLabel#articleMeta {
    color: #6b7280;
}
/* A bare widget takes the grey of the QWidget rule; this row sits on the white content. */
QWidget#collectionOptions {
    background: transparent;
}
QLabel#sectionLabel {
    color: #374151;
    font-weight: 600;
}
QFrame#separator {
    background: #e5e7eb;
    min-height: 1px;
    max-height: 1px;
}
QPushButton, QToolButton, QComboBox, QLineEdit, QSpinBox, QTextEdit, QPlainTextEdit {
    border: 1px solid #d1d5db;
    border-radius: 6px;
    background: #ffffff;
}
QPushButton {
    min-height: 36px;
    padding: 0 16px;
    font-weight: 600;
}
QPushButton:hover, QToolButton:hover {
    border-color: #9ca3af;
    background: #f9fafb;
}
QPushButton:disabled, QToolButton:disabled {
    color: #9ca3af;
    background: #f3f4f6;
}
QPushButton#modeButton {
    min-height: 34px;
    border-radius: 5px;
    color: #4b5563;
    background: #f3f4f6;
}
QPushButton#modeButton:checked {
    border-color: #161823;
    color: #ffffff;
    background: #161823;
}
QPushButton#downloadButton {
    border-color: #fe2c55;
    color: #ffffff;
    background: #fe2c55;
}
QPushButton#downloadButton:hover {
    background: #e9264d;
}
QPushButton#downloadButton:disabled {
    border-color: #fbb6c4;
    color: #fff1f4;
    background: #fbb6c4;
}
QPushButton#modeButton:disabled {
    color: #9ca3af;
    border-color: #e5e7eb;
}
QPushButton#modeButton:checked:disabled {
    border-color: #9ca3af;
    color: #f3f4f6;
    background: #9ca3af;
}
QToolButton {
    min-width: 38px;
    min-height: 34px;
}
QLineEdit, QComboBox, QSpinBox {
    min-height: 34px;
    padding: 0 10px;
}
QSpinBox#clearStepper {
    padding-right: 34px;
}
QLineEdit:disabled, QComboBox:disabled, QSpinBox:disabled, QTextEdit:disabled {
    color: #9ca3af;
    border-color: #e5e7eb;
    background: #f3f4f6;
}
/* A styled drop-down keeps the style from drawing its dark button edge; the arrow is then drawn from an image. */
QComboBox::drop-down {
    subcontrol-origin: padding;
    subcontrol-position: center right;
    width: 24px;
    border: none;
    background: transparent;
}
QComboBox::down-arrow {
    image: url(:/desktop_app/images/combo-arrow.png);
}
QComboBox::down-arrow:disabled {
    image: url(:/desktop_app/images/combo-arrow-disabled.png);
}
/* The field's clear button is a tool button: without this it takes the tool buttons' minimum size and spills
   over the field's edge. */
QLineEdit QToolButton {
    min-width: 0;
    min-height: 0;
    padding: 0;
    border: none;
    background: transparent;
}

QToolButton#spinStepButton {
    min-width: 0;
    min-height: 0;
    padding: 0;
    border: 0;
    border-left: 1px solid #d1d5db;
    border-radius: 0;
    background: #f3f4f6;
}
QToolButton#spinStepButton[half="down"] {
    border-top: 1px solid #d1d5db;
}
QToolButton#spinStepButton:hover {
    background: #e5e7eb;
}
QToolButton#spinStepButton:pressed {
    background: #d1d5db;
}
QToolButton#spinStepButton:disabled {
    color: #c7cbd1;
    background: #f9fafb;
}
QTextEdit {
    padding: 8px;
}
QPlainTextEdit {
    padding: 8px;
    color: #d1d5db;
    background: #161823;
    border-color: #161823;
    font-family: "Cascadia Mono", "Consolas";
    font-size: 12px;
}
QPushButton:focus, QToolButton:focus, QComboBox:focus, QLineEdit:focus, QSpinBox:focus, QTextEdit:focus,
QPlainTextEdit:focus {
    border: 2px solid #2563eb;
}
QTreeWidget#workList {
    border: 1px solid #d1d5db;
    border-radius: 6px;
    background: #ffffff;
}
QTreeWidget#workList:focus {
    border: 2px solid #2563eb;
}
/* The blue ring is the focus mark; the style's dotted rectangle inside it would be a second one. */
QPushButton, QToolButton, QComboBox, QAbstractItemView {
    outline: none;
}
/* The drop-down list opens below the field, white, with a hover colour, like the field it belongs to. */
QComboBox {
    combobox-popup: 0;
}
QComboBox QAbstractItemView {
    border: 1px solid #d1d5db;
    border-radius: 6px;
    padding: 4px;
    color: #161823;
    background: #ffffff;
    selection-color: #161823;
    selection-background-color: #eef2ff;
}
QComboBox QAbstractItemView::item {
    min-height: 28px;
    padding: 0 8px;
    border-radius: 4px;
}
QComboBox QAbstractItemView::item:hover {
    background: #f3f4f6;
}
QComboBox QAbstractItemView::item:selected {
    background: #eef2ff;
}
/* Scroll bars: thin and flat; the dark log gets dark ones. */
QScrollBar:vertical {
    width: 10px;
    margin: 0;
    border: none;
    background: transparent;
}
QScrollBar:horizontal {
    height: 10px;
    margin: 0;
    border: none;
    background: transparent;
}
QScrollBar::handle:vertical, QScrollBar::handle:horizontal {
    min-height: 24px;
    min-width: 24px;
    border-radius: 4px;
    margin: 1px;
    background: #c7cbd1;
}
QScrollBar::handle:hover {
    background: #9ca3af;
}
QScrollBar::add-line, QScrollBar::sub-line {
    width: 0;
    height: 0;
    border: none;
    background: none;
}
QScrollBar::add-page, QScrollBar::sub-page {
    background: none;
}
QPlainTextEdit QScrollBar:vertical, QPlainTextEdit QScrollBar:horizontal {
    background: #161823;
}
QPlainTextEdit QScrollBar::handle:vertical, QPlainTextEdit QScrollBar::handle:horizontal {
    background: #4b5563;
}
QPlainTextEdit QScrollBar::handle:hover {
    background: #6b7280;
}
QPushButton#downloadButton:focus, QPushButton#modeButton:focus {
    border-color: #2563eb;
}
QProgressBar {
    min-height: 12px;
    max-height: 12px;
    border: none;
    border-radius: 6px;
    background: #e5e7eb;
    text-align: center;
}
QProgressBar::chunk {
    border-radius: 6px;
    background: #20b8a6;
}
)";

}  // namespace clipwell::desktop
