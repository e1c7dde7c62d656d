// A program built as the product's executable is: a plain main() in a GUI
// program. It exits with 7, so that a test can tell that main() ran.
int main() {
    return 7;
}
