package tunepop.jnitest;

/** A host without advertisements: it opens links but lacks ShowFullScreenAd. */
public class NoAdHost {
    public static int opened = 0;

    public static void openURL(String url) {
        opened++;
    }

    /** Same name, other signature: a lookup by the right signature must still fail. */
    public static void ShowFullScreenAd(int placement) {
        opened = -1000;
    }
}
