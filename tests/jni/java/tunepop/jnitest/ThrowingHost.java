package tunepop.jnitest;

/** A host whose methods throw. */
public class ThrowingHost {
    public static int calls = 0;

    public static void ShowFullScreenAd() {
        calls++;
        throw new IllegalStateException("no network");
    }
}
