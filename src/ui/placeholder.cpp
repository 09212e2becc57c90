// The interface library; its units arrive with the main window.
namespace ombrelis::ui {}
